/*
 * Turns named text variables into one DeploymentSettings value. fromEnvironment only supplies a
 * lookup over std::getenv; fromVariables does the reading, so a lookup from another source goes
 * through the same rules. The voice FEC and media port parsers answer unreadable text with a
 * default or with none instead of reporting an error.
 */
#include "deployment/deployment_settings.h"

#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

#include "config/server_data_directory.h"

namespace rudodivo {
namespace {

bool isSet(const std::optional<std::string>& value)
{
    return value.has_value();
}

bool isNonEmpty(const std::optional<std::string>& value)
{
    return value && !value->empty();
}

bool isExactly(const std::optional<std::string>& value, std::string_view text)
{
    return value && *value == text;
}

// Null keeps an unset variable apart from one set to empty text. The pointer borrows from `value`:
// a temporary passed in lives to the end of the calling expression, so the result must not be kept
// beyond it.
const char* rawValue(const std::optional<std::string>& value)
{
    return value ? value->c_str() : nullptr;
}

std::optional<std::string> homeFrom(const DeploymentSettings::Lookup& lookup)
{
    std::optional<std::string> home = lookup("HOME");
    // An empty HOME counts as unset, and the account's home folder takes its place.
    if (!home || home->empty()) {
        home = accountHomeFolder();
    }
    return home;
}

// A whole piece as a base-10 integer with an optional sign; none otherwise.
std::optional<std::int64_t> integerPiece(std::string_view piece)
{
    // std::from_chars takes a minus but no plus, so one plus is removed first.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        // Without this check "+-5" would lose its plus and read as -5.
        if (!piece.empty() && (piece.front() == '-' || piece.front() == '+')) {
            return std::nullopt;
        }
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The end must be reached as well, or "8x" would read as 8.
    if (error != std::errc() || end != piece.data() + piece.size() || piece.empty()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

VoiceFECProfile voiceFECProfileFromValue(const std::optional<std::string>& value)
{
    const VoiceFECProfile fallback;
    if (!value) {
        return fallback;
    }
    std::vector<std::int64_t> numbers;
    std::string_view rest(*value);
    while (true) {
        const std::size_t colon = rest.find(':');
        // For the last piece colon is npos, so substr takes all that remains. "8::3" and "8:x:3"
        // both leave the numbers 8 and 3, while "8:3:1" leaves three and gets the fallback.
        const std::string_view piece = rest.substr(0, colon);
        if (const auto number = integerPiece(piece)) {
            numbers.push_back(*number);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    if (numbers.size() != 2 || numbers[0] < 0 || numbers[1] < 0) {
        return fallback;
    }
    return VoiceFECProfile{numbers[0], numbers[1]};
}

std::optional<std::uint16_t> advertisedMediaPortFromValue(const std::optional<std::string>& value)
{
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    const char* end = value->data() + value->size();
    // Reading straight into 16 bits makes the range check: "70000" is an error, as is any sign,
    // but "0" reads as port 0.
    const auto [stop, error] = std::from_chars(value->data(), end, port);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return port;
}

DeploymentSettings DeploymentSettings::fromVariables(const Lookup& lookup)
{
    DeploymentSettings settings;
    // Looked up once, so the data and configuration folders share the same home.
    const std::optional<std::string> home = homeFrom(lookup);
    settings.dataDirectory = serverDataDirectory(lookup("XDG_DATA_HOME"), home);
    settings.configHome = userConfigHome(lookup("XDG_CONFIG_HOME"), home);
    if (const auto runtime = lookup("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute()) {
        settings.runtimeDirectory = *runtime;
    }
    settings.currentDesktop = lookup("XDG_CURRENT_DESKTOP").value_or(std::string());
    settings.windowSystem = isNonEmpty(lookup("DISPLAY")) || isNonEmpty(lookup("WAYLAND_DISPLAY"));
    settings.cloudTicketKeys =
        CloudTicketKeySettings::fromValue(rawValue(lookup(CloudTicketKeySettings::environmentVariable)));
    settings.wireKind = wireKindFromValue(rawValue(lookup("KORVEL_WIRE")));
    settings.wireDeliveryQoS = wireDeliveryQoSFromValue(rawValue(lookup("KORVEL_WIRE_QOS")));
    // Presence alone counts here and for the ballast: "0" or empty text also switches it on,
    // unlike the settings below that need exactly "1".
    settings.wireDiscardsInbound = isSet(lookup("KORVEL_WIRE_DISCARD"));
    settings.ballast = isSet(lookup("KORVEL_BALLAST"));
    settings.tickRealtime = realtimeSwitchedOff(rawValue(lookup(tickRealtimeEnvironmentVariable)))
                                ? RealtimeChoice::switchedOff
                                : RealtimeChoice::promote;
    settings.logToStderr = isExactly(lookup("KORVEL_LOG_STDERR"), "1");
    settings.voiceFEC = voiceFECProfileFromValue(lookup("KORVEL_VOICE_FEC"));
    settings.advertisedMediaPort = advertisedMediaPortFromValue(lookup("KORVEL_ADVERTISE_MEDIA_PORT"));
    settings.benchTelemetry = isExactly(lookup("KORVEL_BENCH_TELEMETRY"), "1");
    if (std::optional<std::string> url = lookup("KORVEL_PUSH_URL"); url && !url->empty()) {
        settings.pushServiceURL = std::move(*url);
    }
    if (std::optional<std::string> file = lookup("KORVEL_PUSH_CREDENTIAL_FILE"); file && !file->empty()) {
        settings.pushCredentialFile = std::move(*file);
    }
    return settings;
}

DeploymentSettings DeploymentSettings::fromEnvironment()
{
    return fromVariables([](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a null character, which getenv requires, so the name is
        // copied first.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    });
}

}  // namespace rudodivo
