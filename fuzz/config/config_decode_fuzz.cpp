// Stored configuration bytes through the one decoding entry. Any input
// either decodes or throws DecodingError; a decoded configuration is
// written and read back unchanged, and loading what was written leaves
// nothing out of it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/decoding_error.h"
#include "config/admin_config.h"
#include "config/left_out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rudodivo::AdminConfig;
    try {
        rudodivo::LeftOut leftOut;
        const AdminConfig config = AdminConfig::decodeMigrating(std::span<const std::uint8_t>(data, size), &leftOut);
        if (leftOut.named().size() > std::min(leftOut.count(), rudodivo::LeftOut::namedAtMost)) {
            std::abort();
        }
        const AdminConfig back = AdminConfig::decode(config.encode());
        if (!(back == config)) {
            std::abort();
        }
        rudodivo::LeftOut again;
        (void)AdminConfig::decodeMigrating(config.encode(), &again);
        if (!again.empty()) {
            std::abort();
        }
        (void)config.engineUserRecords();
    } catch (const rudodivo::DecodingError&) {
        // A refused file is a normal outcome.
    }
    return 0;
}
