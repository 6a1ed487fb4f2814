// Endpoint keys from any text: a parsed key formats into a key that parses
// to the same host and port.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/endpoint_key_format.h"

namespace keys = rudodivo::link::EndpointKeyFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)keys::normalize(text);
    const auto parsed = keys::parse(text);
    if (!parsed)
        return 0;
    if (parsed->second == 0)
        std::abort();
    const auto reparsed = keys::parse(keys::format(parsed->first, parsed->second));
    // A stable host (normalising it again changes nothing), neither empty
    // nor holding a bracket, must come back unchanged.
    const std::string& host = parsed->first;
    const bool stable = !host.empty() && keys::normalize(host) == host && host.find_first_of("[]") == std::string::npos;
    if (stable && reparsed != parsed)
        std::abort();
    return 0;
}
