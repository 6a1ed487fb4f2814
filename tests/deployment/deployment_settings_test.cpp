/*
 * Checks how environment variables become deployment settings: defaults, fallbacks and the exact
 * spellings accepted. Most tests pass a map through a lookup function, so they neither depend on
 * the process environment nor change it. Single parsers are also called directly with edge values,
 * and one test goes through the real environment.
 */
#include "deployment/deployment_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/scoped_environment.h"

namespace rudodivo {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The lookup tells an absent variable from one set to an empty text, a difference some switches
// depend on. The map's transparent comparison lets it search by string_view without building a
// string.
DeploymentSettings settingsOf(const Variables& variables)
{
    return DeploymentSettings::fromVariables([&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
}

// Two different keys, so that the list test below notices a lost or swapped entry.
const char* const oneKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const char* const otherKey = "Ne0AFEcpJJIx7iNa3aQCZk5l+wbzBE2ZtWg0fqJ8mfs=";

TEST(DeploymentSettings, NothingSetGivesTheDefaults)
{
    // With only HOME set, the data folder comes from .local/share beneath it and the configuration
    // folder from .config. The remaining fields show what an absent variable gives.
    const DeploymentSettings settings = settingsOf({{"HOME", "/home/op"}});
    EXPECT_EQ(settings.dataDirectory.string(), "/home/op/.local/share/Korvel Rudodivo Server");
    EXPECT_EQ(settings.configHome.string(), "/home/op/.config");
    EXPECT_TRUE(settings.runtimeDirectory.empty());
    EXPECT_EQ(settings.currentDesktop, "");
    EXPECT_FALSE(settings.windowSystem);
    EXPECT_FALSE(settings.cloudTicketKeys.isOverridden());
    EXPECT_EQ(settings.wireKind, WireKind::socket);
    EXPECT_EQ(settings.wireDeliveryQoS, WireDeliveryQoS::utility);
    EXPECT_FALSE(settings.wireDiscardsInbound);
    EXPECT_FALSE(settings.ballast);
    EXPECT_EQ(settings.tickRealtime, RealtimeChoice::promote);
    EXPECT_FALSE(settings.logToStderr);
    EXPECT_EQ(settings.voiceFEC, (VoiceFECProfile{8, 3}));
    EXPECT_FALSE(settings.advertisedMediaPort.has_value());
    EXPECT_FALSE(settings.benchTelemetry);
}

TEST(DeploymentSettings, EveryVariableReachesItsField)
{
    // The values differ from the defaults checked above, so a variable that is read but not passed
    // on, or passed to the wrong field, shows up.
    const DeploymentSettings settings = settingsOf({
        {"HOME", "/home/op"},
        {"XDG_DATA_HOME", "/srv/data"},
        {"XDG_CONFIG_HOME", "/srv/settings"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
        {"KORVEL_CLOUD_TICKET_KEYS", std::string(oneKey) + "," + otherKey},
        {"KORVEL_WIRE", "listener"},
        {"KORVEL_WIRE_QOS", "userInitiated"},
        {"KORVEL_WIRE_DISCARD", ""},
        {"KORVEL_BALLAST", ""},
        {"KORVEL_TICK_RT", "off"},
        {"KORVEL_LOG_STDERR", "1"},
        {"KORVEL_VOICE_FEC", "4:2"},
        {"KORVEL_ADVERTISE_MEDIA_PORT", "40000"},
        {"KORVEL_BENCH_TELEMETRY", "1"},
        {"KORVEL_PUSH_URL", "https://wake.example.net/v1/wake"},
        {"KORVEL_PUSH_CREDENTIAL_FILE", "/etc/rudodivo/push.credential"},
    });
    // The application's folder name is still appended to XDG_DATA_HOME, while XDG_CONFIG_HOME is
    // taken as it stands.
    EXPECT_EQ(settings.dataDirectory.string(), "/srv/data/Korvel Rudodivo Server");
    EXPECT_EQ(settings.configHome.string(), "/srv/settings");
    EXPECT_EQ(settings.runtimeDirectory.string(), "/run/user/1000");
    EXPECT_EQ(settings.currentDesktop, "ubuntu:GNOME");
    // The list is split at the comma and keeps its order.
    EXPECT_EQ(settings.cloudTicketKeys.publicKeysBase64, (std::vector<std::string>{oneKey, otherKey}));
    EXPECT_EQ(settings.wireKind, WireKind::listener);
    EXPECT_EQ(settings.wireDeliveryQoS, WireDeliveryQoS::userInitiated);
    // The discard and ballast variables are set to empty texts and still count as on: being
    // present is enough. The log and telemetry switches below need the value 1.
    EXPECT_TRUE(settings.wireDiscardsInbound);
    EXPECT_TRUE(settings.ballast);
    EXPECT_EQ(settings.tickRealtime, RealtimeChoice::switchedOff);
    EXPECT_TRUE(settings.logToStderr);
    EXPECT_EQ(settings.voiceFEC, (VoiceFECProfile{4, 2}));
    EXPECT_EQ(settings.advertisedMediaPort, 40000);
    EXPECT_TRUE(settings.benchTelemetry);
    EXPECT_EQ(settings.pushServiceURL, "https://wake.example.net/v1/wake");
    EXPECT_EQ(settings.pushCredentialFile, std::filesystem::path("/etc/rudodivo/push.credential"));
}

TEST(DeploymentSettings, OnlyTheExactSwitchValuesCount)
{
    // Only the text 1 switches these on. A numeric parse would accept 01, and trimming would
    // accept the 1 with a trailing space.
    for (const char* value : {"", "true", "01", "1 ", "yes"}) {
        const DeploymentSettings settings =
            settingsOf({{"KORVEL_LOG_STDERR", value}, {"KORVEL_BENCH_TELEMETRY", value}});
        EXPECT_FALSE(settings.logToStderr) << '"' << value << '"';
        EXPECT_FALSE(settings.benchTelemetry) << '"' << value << '"';
    }
}

struct FECCase {
    const char* value;
    VoiceFECProfile profile;
};

TEST(DeploymentSettings, VoiceFECProfileExamples)
{
    // Empty parts between colons are dropped, so ":7:1:" gives 7 and 1. Exactly two numbers must
    // then remain: "5" has too few and "1:2:3" too many, and both fall back to 8 and 3. A plus
    // sign is allowed and zero is kept, but a negative number brings the fallback.
    const FECCase cases[] = {
        {"4:2", {4, 2}},   {"8::3", {8, 3}}, {"8:x:3", {8, 3}}, {"-1:3", {8, 3}}, {"5", {8, 3}},
        {"1:2:3", {8, 3}}, {"+6:0", {6, 0}}, {":7:1:", {7, 1}}, {"0:0", {0, 0}},  {"", {8, 3}},
    };
    for (const FECCase& c : cases) {
        EXPECT_EQ(voiceFECProfileFromValue(std::string(c.value)), c.profile) << c.value;
    }
    EXPECT_EQ(voiceFECProfileFromValue(std::nullopt), (VoiceFECProfile{8, 3}));
}

TEST(DeploymentSettings, AdvertisedMediaPortNeedsAWholeSixteenBitNumber)
{
    // Zero is a value of its own and not the same as unset; 65535 is the largest that fits sixteen
    // bits.
    EXPECT_EQ(advertisedMediaPortFromValue(std::string("0")), 0);
    EXPECT_EQ(advertisedMediaPortFromValue(std::string("65535")), 65535);
    // The whole text must be digits, so "8o" is not read as 8. Unlike in the voice FEC profile, a
    // leading plus is refused here.
    for (const char* value : {"", "65536", "-1", "+80", " 80", "80 ", "8o", "0x50"}) {
        EXPECT_FALSE(advertisedMediaPortFromValue(std::string(value)).has_value()) << '"' << value << '"';
    }
    EXPECT_FALSE(advertisedMediaPortFromValue(std::nullopt).has_value());
}

// The crash watchdog takes only an absolute runtime folder: a server that
// took its lock in any other would run unseen by it.
TEST(DeploymentSettings, TheRuntimeFolderMustBeAbsolute)
{
    // A relative folder is not resolved against the working directory; it gives the same empty
    // path as an unset variable.
    const struct {
        const char* value;
        const char* folder;
    } cases[] = {{"/run/user/1000", "/run/user/1000"}, {"run/user/1000", ""}, {".", ""}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(settingsOf({{"XDG_RUNTIME_DIR", c.value}}).runtimeDirectory.string(), c.folder) << c.value;
    }
}

TEST(DeploymentSettings, AWindowSystemIsANonEmptyDisplayOfEitherKind)
{
    // Either variable is enough, and an empty DISPLAY does not hide a WAYLAND_DISPLAY that has a
    // value.
    const struct {
        Variables variables;
        bool windowSystem;
    } cases[] = {
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"DISPLAY", ""}}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
    };
    for (const auto& c : cases) {
        // The message shows the first name in map order, so rows that set both variables are
        // reported as DISPLAY.
        EXPECT_EQ(settingsOf(c.variables).windowSystem, c.windowSystem) << c.variables.begin()->first;
    }
}

TEST(DeploymentSettings, AnEmptyHomeFallsBackToTheAccountsHome)
{
    // The account's home depends on who runs the test, so only the form of the path and its last
    // folder can be checked. An empty HOME used as it stands would give a relative path.
    const DeploymentSettings settings = settingsOf({{"HOME", ""}});
    EXPECT_TRUE(settings.dataDirectory.is_absolute());
    EXPECT_EQ(settings.dataDirectory.filename().string(), "Korvel Rudodivo Server");
}

// The one test that touches the process environment: the reading function.
TEST(DeploymentSettings, FromEnvironmentReadsTheProcessEnvironment)
{
    const mixtest::ScopedEnvironment wire("KORVEL_WIRE", "listener");
    const mixtest::ScopedEnvironment port("KORVEL_ADVERTISE_MEDIA_PORT", "32104");
    const mixtest::ScopedEnvironment rt("KORVEL_TICK_RT", nullptr);
    const mixtest::ScopedEnvironment display("DISPLAY", ":7");
    // The four variables must be in place before this call and are held by objects that live to
    // the end of the test. The tick variable is given no value, so the expected result is the
    // default, promote.
    const DeploymentSettings settings = DeploymentSettings::fromEnvironment();
    EXPECT_EQ(settings.wireKind, WireKind::listener);
    EXPECT_TRUE(settings.windowSystem);
    EXPECT_EQ(settings.advertisedMediaPort, 32104);
    EXPECT_EQ(settings.tickRealtime, RealtimeChoice::promote);
}

}  // namespace
}  // namespace rudodivo
