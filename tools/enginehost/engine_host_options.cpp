/*
 * Reads the argument list once from left to right into an EngineHostOptions that starts at its
 * defaults, so an option left out keeps its default and a repeated one overwrites its earlier
 * value. Options that take a value pull the next argument through a local lambda, and the numeric
 * ones pass it to a strict parser. Element 0 is already read as an option, so the list must not
 * begin with the program name.
 */
#include "engine_host_options.h"

#include <charconv>
#include <stdexcept>

namespace rudodivo {
namespace {

uint64_t millisecondsValue(const std::string& name, const std::string& text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "500ms" stops at the "m", short of the end, while "-5" and an
    // empty text give an error code.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 3'600'000)
        throw std::invalid_argument(name + " needs milliseconds from 1 to 3600000, not \"" + text + "\"");
    return value;
}

uint16_t portValue(const std::string& text)
{
    // Wider than the result, so that 70000 parses and is refused by the range check; the cast
    // alone would turn it into 4464.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        throw std::invalid_argument("--port needs a number from 0 to 65535, not \"" + text + "\"");
    return static_cast<uint16_t>(value);
}

}  // namespace

EngineHostOptions parseEngineHostOptions(const std::vector<std::string>& arguments)
{
    EngineHostOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Holds i by reference, so taking a value also moves the loop past it. The next argument
        // is taken whatever it looks like: "--name --bind" sets the name to "--bind".
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(name + " needs a value");
            return arguments[++i];
        };
        if (name == "--config")
            options.configPath = value();
        else if (name == "--port")
            options.run.port = portValue(value());
        else if (name == "--name")
            options.run.advertiseName = value();
        else if (name == "--no-advertise")
            options.run.advertise = false;
        else if (name == "--presence-heartbeat-ms")
            options.run.presenceHeartbeat = std::chrono::milliseconds(millisecondsValue(name, value()));
        else if (name == "--bind")
            options.run.localAddress = value();
        else if (name == "--probe-authorization")
            options.probeAuthorizationPath = value();
        else if (name == "--known-hosts")
            options.run.knownHostsFile = value();
        else
            throw std::invalid_argument("unknown option " + name);
    }
    if (options.configPath.empty())
        throw std::invalid_argument("--config is required");
    return options;
}

}  // namespace rudodivo
