#pragma once

// One HTTP/1.1 request of the control plane, read whole into memory. The
// parser is deliberately small: one request per connection, no chunked
// bodies, no continuation lines. Anything it does not recognise reads as "not
// complete yet", and the reader closes such a connection unanswered.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

struct HttpRequest {
    // The largest "content-length" accepted, in bytes.
    static constexpr int64_t bodyLimit = 16384;

    // The request line's first piece, exactly as received (case kept).
    std::string method;
    // The second piece, exactly as received (query string and escapes kept).
    std::string path;
    // Header names lower-cased (not trimmed), values trimmed of tabs and
    // Unicode space separators; of a repeated name the later line wins.
    std::map<std::string, std::string, std::less<>> headers;
    // Exactly "content-length" bytes after the head; empty without it.
    std::vector<uint8_t> body;

    // The request at the start of `bytes`, or nothing when the bytes do not
    // hold a complete, well-formed request yet (extra bytes after the body
    // are ignored). Never fails otherwise.
    static std::optional<HttpRequest> parse(std::span<const uint8_t> bytes);

    // The value of the header with this lower-case name, or nothing.
    std::optional<std::string_view> header(std::string_view lowerCaseName) const;

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

}  // namespace rudodivo
