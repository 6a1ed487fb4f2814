#pragma once

// What a cloud command queue reports when a command leaves it without an
// answer that ends it (expired, origin revoked, applied, ...): one fixed
// message naming why.

#include <string>

namespace rudodivo {

struct CloudCommandFinished {
    std::string message;
    friend bool operator==(const CloudCommandFinished&, const CloudCommandFinished&) = default;
};

}  // namespace rudodivo
