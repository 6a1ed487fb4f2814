#pragma once

// Gathers one request of a control connection from the pieces its reads
// deliver. Each received byte is looked at once in search of the blank line
// that ends the head (a search starts three bytes back, so a line end split
// between reads is found), the head is parsed once, when it is complete, and
// then the body's bytes are only counted: a head trickled a byte at a time
// costs no more than one that arrives whole. After every piece the result
// is that of HttpRequest::parse() of all the bytes so far.
//
// Memory: the head's bytes until it is parsed, then the body's; nothing
// more for a head that can never parse.
// Threads: one owner at a time (the control queue).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "control/http_request.h"

namespace rudodivo {

class HttpRequestAssembler {
public:
    // Appends `piece`; gives the request once it is complete. Nothing
    // after that.
    std::optional<HttpRequest> append(std::span<const uint8_t> piece);

    // Every byte appended so far.
    std::size_t received() const { return received_; }
    // The bytes looked at in search of the head's end so far.
    std::size_t scannedBytes() const { return scanned_; }

private:
    // The head's end in the bytes held, or none yet.
    std::optional<std::size_t> findHeadEnd();
    // Parses the head that ends at `headEnd` and keeps only the body's bytes.
    void takeHead(std::size_t headEnd);

    std::vector<uint8_t> bytes_;  // the head's bytes until parsed, then the body's
    std::size_t scanFrom_ = 0;    // where the next search for the head's end starts
    std::optional<HttpRequest::Head> head_;
    bool finished_ = false;  // the request was given, or the head cannot parse
    std::size_t received_ = 0;
    std::size_t scanned_ = 0;
};

}  // namespace rudodivo
