#pragma once

// One HTTP POST without a body over libcurl, on the caller's thread: a
// private connection (no reuse, no cookies, no cache), TLS peers verified,
// no redirects followed, cancellable from another thread.
//
// Threads: the caller's; blocks until the reply is in, a time-out, a
// failure or a cancellation.

#include <cstddef>
#include <string>
#include <variant>

#include "port_check/port_check_cancellation.h"
#include "port_check/port_check_error.h"
#include "port_check/port_check_settings.h"

namespace rudodivo {

struct CurlReply {
    long status = 0;   // the HTTP status code
    std::string body;  // at most bodyLimit + 1 bytes: one more shows the body was longer
};

// POSTs to `url` (http or https as `settings` allow) and reads the reply.
// A body longer than `bodyLimit` stops the transfer; the reply then holds
// bodyLimit + 1 bytes.
std::variant<CurlReply, PortCheckError> postWithoutBody(const std::string& url, const PortCheckSettings& settings,
                                                        std::size_t bodyLimit, PortCheckCancellation* cancellation);

}  // namespace rudodivo
