/*
 * Turns the command line into a LoadOptions and builds the account names from its format.
 * parseLoadOptions() walks the words once, starting from the defaults, and passes numbers through
 * wholeOption() and numberOption(), which check form and range. What these three refuse leaves as
 * std::invalid_argument naming the option, and no partly filled result is returned.
 */
#include "load_options.h"

#include <stdexcept>

#include "config/admin_config.h"
#include "console_kit/socket_address.h"

namespace rudodivo {
namespace {

double numberOption(const std::string& name, const std::string& text, double low, double high)
{
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stod() stops at the first character it cannot use, so "12abc" leaves used at 2 against a
    // size of 6. An empty text would match a used of 0 and needs its own test. The range is
    // written as a negated "inside" so that NaN, for which both comparisons are false, is refused.
    if (used != text.size() || text.empty() || !(value >= low && value <= high))
        throw std::invalid_argument(name + " needs a number from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

int wholeOption(const std::string& name, const std::string& text, int low, int high)
{
    const double value = numberOption(name, text, low, high);
    // The range check has already kept the value within int, so the cast is defined; 2.5 becomes
    // 2, differs and is refused, while "1e3" passes as 1000.
    if (value != static_cast<int>(value))
        throw std::invalid_argument(name + " needs a whole number, not \"" + text + "\"");
    return static_cast<int>(value);
}

}  // namespace

// Replaces the first "%d" only: "load%d" with 7 gives "load7". A format without it gets the number
// appended, so the names still differ.
std::string LoadOptions::userName(int index) const
{
    std::string name = userFormat;
    const auto at = name.find("%d");
    if (at == std::string::npos)
        return name + std::to_string(index);
    return name.replace(at, 2, std::to_string(index));
}

LoadOptions parseLoadOptions(const std::vector<std::string>& arguments)
{
    LoadOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Moves i on to the option's value, so the loop does not take it for an option. `name`
        // still refers to the option's own word. The value is taken as it stands, even if it
        // begins with dashes.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(name + " needs a value");
            return arguments[++i];
        };
        if (name == "-n")
            options.consoles = wholeOption(name, value(), 1, 100000);
        else if (name == "--server") {
            const HostAndPort server = parseHostAndPort(value());
            options.host = server.host;
            options.port = server.port;
        } else if (name == "--users")
            options.userFormat = value();
        else if (name == "--password")
            options.password = value();
        else if (name == "--talk-share")
            options.talkShare = numberOption(name, value(), 0, 1);
        else if (name == "--groups")
            options.groups = wholeOption(name, value(), 1, static_cast<int>(AdminConfig::maxGroups));
        else if (name == "--duration")
            options.durationSeconds = numberOption(name, value(), 0, 86400);
        else if (name == "--tone")
            options.toneHz = numberOption(name, value(), 20, 20000);
        else if (name == "--starts-per-frame")
            options.startsPerFrame = wholeOption(name, value(), 1, 100000);
        else if (name == "--threads")
            options.threads = wholeOption(name, value(), 1, 64);
        else if (name == "--engine-key")
            options.engineKey = value();
        else if (name == "--write-config")
            options.writeConfigPath = value();
        else if (name == "--count-from")
            options.countFromSeconds = numberOption(name, value(), 0, 86400);
        else if (name == "--per-console")
            options.perConsole = true;
        else
            throw std::invalid_argument("unknown option " + name);
    }
    return options;
}

}  // namespace rudodivo
