#pragma once

// Where and how the port reachability check asks the outside port-check
// service. The product keeps the defaults: an HTTPS service, certificates
// verified against the system's authorities, a 12 s limit on a request that
// makes no progress and 15 s on the whole run. Tests point it at a loopback
// stub with shorter limits.

#include <chrono>
#include <optional>
#include <string>

namespace rudodivo {

struct PortCheckSettings {
    // The service's scheme, host and optional port; the check adds the path
    // "/test" and its query.
    std::string serviceBaseURL = "https://portcheck.rudodivo.net";
    // Whether a plain "http" base URL is allowed (loopback tests only).
    bool allowPlainHTTP = false;
    // A file of trusted certificate authorities in place of the system's.
    std::optional<std::string> certificateAuthorityFile;
    // A request with no bytes sent or received for this long fails as timed
    // out; so does a run that takes longer than `totalTimeout` in all.
    std::chrono::milliseconds requestTimeout{12'000};
    std::chrono::milliseconds totalTimeout{15'000};
};

}  // namespace rudodivo
