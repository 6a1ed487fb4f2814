/*
 * Turns the arguments into options, refusing the whole command line at the first one that is not a
 * valid interval. Without arguments the default interval stays; when the flag is repeated, the
 * last value wins.
 */
#include "watchdog_options.h"

#include <charconv>
#include <string_view>

namespace rudodivo::watchdog {

namespace {

// Shorter checks would only spin; longer ones leave a crash unanswered.
constexpr long shortestInterval = 10;
constexpr long longestInterval = 60'000;

std::optional<long> parseInterval(std::string_view text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check refuses "500ms".
    // Empty text and a number too large for long come back as errors.
    if (error != std::errc() || end != text.data() + text.size() || value < shortestInterval ||
        value > longestInterval) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<WatchdogOptions> parseOptions(int argc, char** argv)
{
    constexpr std::string_view intervalFlag = "--interval-ms=";
    WatchdogOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (!argument.starts_with(intervalFlag)) {
            return std::nullopt;
        }
        const auto interval = parseInterval(argument.substr(intervalFlag.size()));
        if (!interval) {
            return std::nullopt;
        }
        options.intervalMilliseconds = *interval;
    }
    return options;
}

}  // namespace rudodivo::watchdog
