/*
 * Finds a display name for the computer by trying two sources in order. The system bus is asked
 * first, and a failed call or an empty answer falls through to the kernel's name.
 */
#include "model/host_name.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace rudodivo {

namespace {

constexpr std::uint64_t hostNameCallTimeoutMicroseconds = 1'000'000;

std::optional<std::string> prettyHostName()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return std::nullopt;
    }
    // A hostnamed that does not answer must not hold up the engine start.
    (void)sd_bus_set_method_call_timeout(bus, hostNameCallTimeoutMicroseconds);
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_get_property_string(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                                  "org.freedesktop.hostname1", "PrettyHostname", &error, &value);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    std::optional<std::string> name;
    // An unset pretty name arrives as an empty string, which counts as none so that the fallback
    // is used.
    if (result >= 0 && value != nullptr && value[0] != '\0') {
        name = std::string(value);
    }
    // The caller owns the string sd-bus allocated; after a failed call it is still null, which
    // free accepts.
    std::free(value);
    return name;
}

std::optional<std::string> kernelHostName()
{
    // The zeroed extra byte is never offered to gethostname, so the text stays terminated even at
    // full length.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace

std::optional<std::string> localHostName()
{
    if (auto pretty = prettyHostName()) {
        return pretty;
    }
    return kernelHostName();
}

}  // namespace rudodivo
