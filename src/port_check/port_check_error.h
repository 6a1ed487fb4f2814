#pragma once

// Why a port reachability check gave no result, with the sentence the
// administrator sees.

#include <cstdint>
#include <string>

namespace rudodivo {

struct PortCheckError {
    enum class Kind : uint8_t {
        badURL,                    // no URL can be formed from the settings
        transport,                 // no connection, refused, TLS failure, ...
        timedOut,                  // the request or the whole run took too long
        cancelled,                 // the caller cancelled the run
        badServerResponse,         // not an HTTP reply, or a status outside 200...299
        dataLengthExceedsMaximum,  // a body over 65,536 bytes
        invalidJSON,               // the body is not the expected JSON
        incompleteResponse,        // "tcp" or "udp" missing, or "ok" disagreeing
    };

    Kind kind = Kind::transport;
    // The transport's or the JSON reader's own words, where there are some.
    std::string detail;

    // The user-visible sentence.
    std::string description() const;

    friend bool operator==(const PortCheckError&, const PortCheckError&) = default;
};

}  // namespace rudodivo
