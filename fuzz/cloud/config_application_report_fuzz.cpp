// A configuration application report file read back. Any input either
// decodes or throws DecodingError; a report with finite times is written
// and read back unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/decoding_error.h"
#include "cloud/config_application_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Report = rudodivo::ConfigApplicationState::Report;
    try {
        const Report report = Report::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        const std::string encoded = report.encoded();
        if (std::isfinite(report.at) && std::isfinite(report.startedAt) && !(Report::decode(encoded) == report))
            std::abort();
    } catch (const rudodivo::DecodingError&) {
        // A refused file is a normal outcome.
    }
    return 0;
}
