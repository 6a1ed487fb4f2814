#pragma once

#include <cstdint>

namespace rudodivo {

// Why the control plane refused a bootstrap request: the failure half of its
// bootstrap result, returned rather than thrown.
enum class BootstrapError : uint8_t {
    badCredentials,      // the user name and secret (password or ticket) were not accepted
    unsupportedVersion,  // the request asked for another protocol version
};

}  // namespace rudodivo
