// Base64 texts from outside: decoding never crashes, and whatever decodes
// re-encodes to exactly the text it came from (one accepted text per value).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = rudodivo::base64Decode(text)) {
        if (rudodivo::base64Encode(*bytes) != text)
            std::abort();
    }
    if (const auto bytes = rudodivo::base64UrlDecode(text)) {
        if (rudodivo::base64UrlEncode(*bytes) != text)
            std::abort();
    }
    if (const auto bytes = rudodivo::base64UrlDecode(text, rudodivo::Base64Padding::present)) {
        if (rudodivo::base64UrlEncode(*bytes, rudodivo::Base64Padding::present) != text)
            std::abort();
    }
    return 0;
}
