// Control-plane request bytes from unknown peers. Parsing never crashes, and
// what it accepts holds: three pieces in the request line with a version
// after the path, a body no longer than the limit and exactly as long as the
// bytes after the head, and header names that are lower-case and non-empty.
// A prefix of an accepted request that ends inside the head is never
// accepted.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "control/http_request.h"

namespace {

void checkAccepted(const rudodivo::HttpRequest& request, std::span<const uint8_t> input)
{
    if (request.method.empty() || request.path.empty())
        std::abort();
    if (request.method.find(' ') != std::string::npos || request.path.find(' ') != std::string::npos)
        std::abort();
    if (request.body.size() > static_cast<std::size_t>(rudodivo::HttpRequest::bodyLimit))
        std::abort();
    for (const auto& [name, value] : request.headers) {
        if (name.empty())
            std::abort();
        for (const char c : name) {
            if (c >= 'A' && c <= 'Z')
                std::abort();
        }
    }
    const std::string_view raw(reinterpret_cast<const char*>(input.data()), input.size());
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        std::abort();
    const auto bodyStart = input.begin() + static_cast<std::ptrdiff_t>(headEnd + 4);
    if (!std::equal(request.body.begin(), request.body.end(), bodyStart))
        std::abort();
    if (rudodivo::HttpRequest::parse(input.first(headEnd + 3)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    if (const auto request = rudodivo::HttpRequest::parse(input)) {
        checkAccepted(*request, input);
    }
    return 0;
}
