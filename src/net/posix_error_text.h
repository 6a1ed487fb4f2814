#pragma once

#include <string>

namespace rudodivo {

// The printed form of an errno value in loss reasons and log lines:
// "ECONNREFUSED: Connection refused" (the number when it has no name).
std::string posixErrorText(int error);

}  // namespace rudodivo
