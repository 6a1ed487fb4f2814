// The known hosts file read back. Any input either decodes or throws
// DecodingError; what decodes holds at most a full memory of hosts and of
// endpoints, each a text of the letters an address is written with, and is
// written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/decoding_error.h"
#include "server/known_hosts_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rudodivo::KnownHostsFile;
    try {
        const KnownHostsFile file = KnownHostsFile::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        if (file.hosts.size() > KnownHostsFile::maxHosts)
            std::abort();
        for (const auto& host : file.hosts) {
            if (host.host.empty() || host.host.size() > KnownHostsFile::maxHostBytes || host.at < 0 ||
                host.host.find_first_of("\"\\/ ") != std::string::npos)
                std::abort();
        }
        if (file.endpoints.size() > KnownHostsFile::maxEndpoints)
            std::abort();
        for (const auto& endpoint : file.endpoints) {
            if (endpoint.endpoint.empty() || endpoint.endpoint.size() > KnownHostsFile::maxEndpointBytes ||
                endpoint.at < 0 || endpoint.endpoint.find_first_of("\"\\/ ") != std::string::npos)
                std::abort();
        }
        if (!(KnownHostsFile::decode(file.encoded()) == file))
            std::abort();
    } catch (const rudodivo::DecodingError&) {
        // A refused file is a normal outcome.
    }
    return 0;
}
