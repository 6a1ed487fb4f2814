#pragma once

// The configuration edits that carry limits of their own, as mutations for
// ServerModel::update(): the general page's name, port and low-latency
// fields, the audio-feeds page's feed edits, the start-at-login edit of the
// autostart entry's reconciliation, and the two account edits that arrive from
// consoles (a password change, a push-device registration).
//
// Each function only builds the mutation; update() runs it on a copy of the
// live configuration on the main thread, and an edit that leaves the copy
// as it was is dropped there. Feed indexes outside 0...127 change nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/push_platform.h"
#include "config/admin_config.h"
#include "config/reference_date.h"

namespace rudodivo {

using ConfigMutation = std::function<void(AdminConfig&)>;

namespace config_edits {

// Characters (user-perceived) kept of a typed server name.
constexpr std::size_t serverNameFieldLength = 32;
// Characters (user-perceived) kept of a typed feed name.
constexpr std::size_t feedNameFieldLength = 24;

// --- General page --------------------------------------------------------

// The low-latency switch: always present after the switch was used.
ConfigMutation lowLatencyAudioDevices(bool on);
// The server name field: its first 32 characters.
ConfigMutation serverName(const std::string& text);
// The port field (digits only, at most 5, as the page keeps them): empty
// clears the port (the default applies); 1...65535 sets it; anything else
// leaves it unchanged.
ConfigMutation portField(const std::string& digits);

// --- Accounts, from console events -----------------------------------------

// Sets the password of the first account named exactly `target`; `found`
// becomes true when there was one (it is left alone otherwise, and when
// the mutation never runs).
ConfigMutation changePassword(std::string target, std::string password, std::shared_ptr<bool> found);
// Registers a push device for the first account named `username`: its
// devices after the registration, stored only when they differ.
ConfigMutation registerPushDevice(std::string username, MediaDispatcher::PushPlatform platform, std::string token,
                                  ReferenceDate at);

// --- Audio-feeds page and the autostart entry ------------------------------

ConfigMutation startAtLogin(bool enabled);
// Sets the feed's input source; clearing it also clears the server default
// feed and users' default feeds that name it (allowed feeds stay).
ConfigMutation feedSource(std::int64_t index, std::optional<std::int64_t> source);
ConfigMutation feedLevel(std::int64_t index, std::int64_t levelDB);
// The feed's name cut to its first 24 characters; nothing is trimmed.
ConfigMutation feedName(std::int64_t index, const std::string& name);
// Makes the feed the server default (the page sends it only for a feed
// with a source).
ConfigMutation serverDefaultFeed(std::int64_t index);
// Empties every account's allowed feeds and clears its default feed.
ConfigMutation clearFeedPermissions();

}  // namespace config_edits
}  // namespace rudodivo
