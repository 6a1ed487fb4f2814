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
    // The line end after the head's last line: the empty line ending it.
    static constexpr std::string_view headTerminator = "\r\n\r\n";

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

    // A head parsed on its own: the request without its body, and how
    // many body bytes the head announces.
    struct Head;
    // The head in `head` (the bytes before the blank line that ends it), or
    // nothing when it is not well-formed or announces a body outside
    // 0...bodyLimit: then no later byte makes the request complete.
    static std::optional<Head> parseHead(std::span<const uint8_t> head);

    // The value of the header with this lower-case name, or nothing.
    std::optional<std::string_view> header(std::string_view lowerCaseName) const;

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

struct HttpRequest::Head {
    HttpRequest request;  // body still empty
    std::size_t bodyLength = 0;
};

}  // namespace rudodivo
