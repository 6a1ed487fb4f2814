#pragma once

// What a deployment sets for one run of the server through its environment,
// read once at start-up by DeploymentSettings::fromEnvironment() (the one
// place in the server's libraries and application that reads a variable of
// the process environment) and handed to the objects that use each value.
// Tests build the values they need instead of touching the environment.
// Outside it: the crash watchdog, a program of its own linking none of these
// libraries, reads its own XDG_RUNTIME_DIR and KORVEL_LOG_STDERR by the same
// rules; WatchdogProcess passes the environment on to the watchdog it
// starts; Qt and the other libraries read variables of their own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/cloud_ticket_key_settings.h"
#include "net/socket_wire.h"
#include "net/wire_kind.h"
#include "platform/realtime_promotion.h"

namespace rudodivo {

// The group FEC profile of downlink voice: k data packets protected by m
// parity packets.
struct VoiceFECProfile {
    std::int64_t k = 8;
    std::int64_t m = 3;

    friend bool operator==(const VoiceFECProfile&, const VoiceFECProfile&) = default;
};

struct DeploymentSettings {
    // The variable's value, or none when it is unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // The folder of config.json and its backup, the journal and the known
    // hosts (XDG_DATA_HOME, HOME).
    std::filesystem::path dataDirectory;
    // The user's configuration folder: autostart entries and user defaults
    // (XDG_CONFIG_HOME, HOME).
    std::filesystem::path configHome;
    // The user's private runtime folder, where the server's and the crash
    // watchdog's locks and the single-instance socket live (XDG_RUNTIME_DIR
    // when absolute, as the watchdog reads it; empty otherwise).
    std::filesystem::path runtimeDirectory;
    // The desktop the session runs, as a colon-separated list of names
    // ("ubuntu:GNOME"; XDG_CURRENT_DESKTOP, empty when unset): whose
    // title-bar preference the window follows.
    std::string currentDesktop;
    // Whether a window system is there to show the admin window on (DISPLAY
    // or WAYLAND_DISPLAY set and not empty).
    bool windowSystem = false;
    // Signers of cloud login tickets (KORVEL_CLOUD_TICKET_KEYS).
    CloudTicketKeySettings cloudTicketKeys;
    // Which datagram wire the media server builds (KORVEL_WIRE).
    WireKind wireKind = WireKind::socket;
    // The class received batches are handed to the engine at (KORVEL_WIRE_QOS).
    WireDeliveryQoS wireDeliveryQoS = WireDeliveryQoS::utility;
    // Drop received batches instead of delivering them (KORVEL_WIRE_DISCARD).
    bool wireDiscardsInbound = false;
    // Run the listener wire's diagnostic ballast threads (KORVEL_BALLAST).
    bool ballast = false;
    // Real-time scheduling of the tick thread (KORVEL_TICK_RT).
    RealtimeChoice tickRealtime = RealtimeChoice::promote;
    // Mirror log lines to stderr (KORVEL_LOG_STDERR).
    bool logToStderr = false;
    // The group FEC profile of downlink voice (KORVEL_VOICE_FEC).
    VoiceFECProfile voiceFEC;
    // The media port the control plane tells consoles in place of the bound
    // one (KORVEL_ADVERTISE_MEDIA_PORT).
    std::optional<std::uint16_t> advertisedMediaPort;
    // Load-test instrumentation and the journal's mirror to the system log
    // (KORVEL_BENCH_TELEMETRY).
    bool benchTelemetry = false;
    // The offline wake service: the URL wake requests are POSTed to
    // (KORVEL_PUSH_URL) and a file holding its credential
    // (KORVEL_PUSH_CREDENTIAL_FILE); none when unset or empty.
    std::optional<std::string> pushServiceURL;
    std::optional<std::filesystem::path> pushCredentialFile;

    // The settings named by `lookup`; every value has its rule below.
    static DeploymentSettings fromVariables(const Lookup& lookup);
    // The settings of this process's environment. Call once, at start-up.
    static DeploymentSettings fromEnvironment();
};

// KORVEL_VOICE_FEC: the value split at every ":" with empty pieces dropped,
// each piece read as a base-10 integer (a leading sign allowed) and pieces
// that do not read dropped; exactly two integers, both zero or more, are
// (k, m). Anything else, and no value, is (8, 3).
VoiceFECProfile voiceFECProfileFromValue(const std::optional<std::string>& value);

// KORVEL_ADVERTISE_MEDIA_PORT: a port when the whole value is an unsigned
// 16-bit decimal number; none otherwise.
std::optional<std::uint16_t> advertisedMediaPortFromValue(const std::optional<std::string>& value);

}  // namespace rudodivo
