// Stored configuration bytes through the one decoding entry. Any input
// either decodes or throws DecodingError; a decoded configuration is
// written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/decoding_error.h"
#include "config/admin_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rudodivo::AdminConfig;
    try {
        const AdminConfig config = AdminConfig::decodeMigrating(std::span<const std::uint8_t>(data, size));
        const AdminConfig back = AdminConfig::decode(config.encode());
        if (!(back == config)) {
            std::abort();
        }
        (void)config.engineUserRecords();
    } catch (const rudodivo::DecodingError&) {
        // A refused file is a normal outcome.
    }
    return 0;
}
