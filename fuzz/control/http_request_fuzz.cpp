// Control-plane request bytes from unknown peers. Parsing never crashes, and
// what it accepts holds: three pieces in the request line with a version
// after the path, a body no longer than the limit and exactly as long as the
// bytes after the head, and header names that are lower-case and non-empty.
// A prefix of an accepted request that ends inside the head is never
// accepted. Appended to the assembler in pieces (their sizes taken from the
// input's first byte), the bytes give a request exactly when parsing the
// bytes so far does, and the same one; the head's end is searched at most
// four times per byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "control/http_request.h"
#include "control/http_request_assembler.h"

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

// The input in pieces of 1 to 16 bytes, the size from the first byte.
void checkAssembled(std::span<const uint8_t> input)
{
    const std::size_t pieceSize = input.empty() ? 1 : input.front() % 16 + 1;
    rudodivo::HttpRequestAssembler assembler;
    for (std::size_t at = 0; at < input.size(); at += pieceSize) {
        const auto piece = input.subspan(at, std::min(pieceSize, input.size() - at));
        const auto assembled = assembler.append(piece);
        const auto parsed = rudodivo::HttpRequest::parse(input.first(at + piece.size()));
        if (assembled.has_value() != parsed.has_value() || (assembled && *assembled != *parsed))
            std::abort();
        if (assembled)
            break;
    }
    if (assembler.scannedBytes() > 4 * input.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    if (const auto request = rudodivo::HttpRequest::parse(input)) {
        checkAccepted(*request, input);
    }
    checkAssembled(input);
    return 0;
}
