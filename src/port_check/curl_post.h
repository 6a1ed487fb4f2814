#pragma once

// One HTTP POST over libcurl, on the caller's thread: a private connection
// (no reuse, no cookies, no cache), TLS peers verified, no redirects
// followed, cancellable from another thread. Used by the port check (no
// body) and the offline wake (a JSON body and a credential header).
//
// Threads: the caller's; blocks until the reply is in, a time-out, a
// failure or a cancellation.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "port_check/port_check_cancellation.h"
#include "port_check/port_check_error.h"
#include "port_check/port_check_settings.h"

namespace rudodivo {

struct CurlReply {
    long status = 0;   // the HTTP status code
    std::string body;  // at most bodyLimit + 1 bytes: one more shows the body was longer
};

// How one transfer may run: the schemes allowed, whose certificates are
// trusted, and its time-outs.
struct CurlTransport {
    bool allowPlainHTTP = false;
    std::optional<std::string> certificateAuthorityFile;  // none: the system's
    std::chrono::milliseconds requestTimeout{12'000};     // no bytes moved for this long
    std::chrono::milliseconds totalTimeout{15'000};       // the whole transfer
};

// What to POST. The header lines ("Name: value") may carry a credential:
// they are never logged.
struct CurlPost {
    std::string url;
    std::string body;
    std::vector<std::string> headers;
};

// POSTs `post` (http or https as `transport` allows) and reads the reply.
// A reply body longer than `bodyLimit` stops the transfer; the reply then
// holds bodyLimit + 1 bytes.
std::variant<CurlReply, PortCheckError> postRequest(const CurlPost& post, const CurlTransport& transport,
                                                    std::size_t bodyLimit, PortCheckCancellation* cancellation);

// The same without a body, for the port check's settings.
std::variant<CurlReply, PortCheckError> postWithoutBody(const std::string& url, const PortCheckSettings& settings,
                                                        std::size_t bodyLimit, PortCheckCancellation* cancellation);

}  // namespace rudodivo
