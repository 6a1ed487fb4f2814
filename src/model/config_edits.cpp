/*
 * Builds small functions that each change one part of a configuration when they are run later.
 * Arguments are captured by value, so a mutation does not depend on its caller's variables still
 * existing. Feed and account edits look up their target at run time, in the configuration they are
 * given, and do nothing when it is missing.
 */
#include "model/config_edits.h"

#include <charconv>
#include <utility>

#include "config/text_rules.h"

namespace rudodivo::config_edits {

namespace {

// The feed at `index`, or none when the index is outside the list.
FeedConfig* feedAt(AdminConfig& config, std::int64_t index)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= config.feeds.size()) {
        return nullptr;
    }
    // Points into the list itself, so it is valid only until the list is resized or the
    // configuration goes away.
    return &config.feeds[static_cast<std::size_t>(index)];
}

// Compares names exactly, including case. When two accounts share a name, only the earlier one is
// reached.
UserAccount* firstAccountNamed(AdminConfig& config, const std::string& username)
{
    for (UserAccount& account : config.users) {
        if (account.username == username) {
            return &account;
        }
    }
    return nullptr;
}

}  // namespace

ConfigMutation lowLatencyAudioDevices(bool on)
{
    return [on](AdminConfig& config) { config.lowLatencyAudioDevices = on; };
}

ConfigMutation serverName(const std::string& text)
{
    // Cut once, when the mutation is built; running it only stores the result.
    return [name = text::prefix(text, serverNameFieldLength)](AdminConfig& config) { config.serverName = name; };
}

ConfigMutation portField(const std::string& digits)
{
    return [digits](AdminConfig& config) {
        if (digits.empty()) {
            config.port.reset();
            return;
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text must be a number in range: "80a" stops before the end, "70000" is too
        // large for a port, and a number too big for unsigned sets the error. Each leaves the old
        // port in place, while "00080" gives 80. The range check also keeps the cast to 16 bits
        // from cutting off digits.
        if (error != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535) {
            return;
        }
        config.port = static_cast<std::uint16_t>(value);
    };
}

ConfigMutation changePassword(std::string target, std::string password, std::shared_ptr<bool> found)
{
    return [target = std::move(target), password = std::move(password), found = std::move(found)](AdminConfig& config) {
        if (UserAccount* account = firstAccountNamed(config, target)) {
            account->password = password;
            // A null `found` is allowed, for callers that do not need the outcome.
            if (found) {
                *found = true;
            }
        }
    };
}

ConfigMutation registerPushDevice(std::string username, MediaDispatcher::PushPlatform platform, std::string token,
                                  ReferenceDate at)
{
    return [username = std::move(username), platform, token = std::move(token), at](AdminConfig& config) {
        UserAccount* account = firstAccountNamed(config, username);
        if (account == nullptr) {
            return;
        }
        const std::vector<UserAccount::PushDevice> current =
            account->pushDevices.value_or(std::vector<UserAccount::PushDevice>{});
        std::vector<UserAccount::PushDevice> next = UserAccount::devices(current, platform, token, at);
        // Compares only when a list is present: an account without one gets the new list stored
        // even if that is empty.
        if (account->pushDevices && *account->pushDevices == next) {
            return;
        }
        account->pushDevices = std::move(next);
    };
}

ConfigMutation startAtLogin(bool enabled)
{
    return [enabled](AdminConfig& config) { config.startAtLogin = enabled; };
}

ConfigMutation feedSource(std::int64_t index, std::optional<std::int64_t> source)
{
    return [index, source](AdminConfig& config) { config.setFeedSource(index, source); };
}

ConfigMutation feedLevel(std::int64_t index, std::int64_t levelDB)
{
    return [index, levelDB](AdminConfig& config) {
        if (FeedConfig* feed = feedAt(config, index)) {
            // Stored as given; no range is applied to the level here.
            feed->levelDB = levelDB;
        }
    };
}

ConfigMutation feedName(std::int64_t index, const std::string& name)
{
    return [index, cut = text::prefix(name, feedNameFieldLength)](AdminConfig& config) {
        if (FeedConfig* feed = feedAt(config, index)) {
            feed->name = cut;
        }
    };
}

ConfigMutation serverDefaultFeed(std::int64_t index)
{
    return [index](AdminConfig& config) {
        // The lookup serves only as a bounds check. Whether the feed has a source is not tested
        // here.
        if (feedAt(config, index) != nullptr) {
            config.serverDefaultFeed = index;
        }
    };
}

ConfigMutation clearFeedPermissions()
{
    return [](AdminConfig& config) {
        for (UserAccount& account : config.users) {
            // Touches accounts only; the server default feed and the feeds themselves keep their
            // settings.
            account.allowedFeeds.clear();
            account.defaultFeed.reset();
        }
    };
}

}  // namespace rudodivo::config_edits
