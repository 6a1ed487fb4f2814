/*
 * Builds one string from glibc's symbolic errno name and the matching strerror description.
 */
#include "net/posix_error_text.h"

#include <cstring>

namespace rudodivo {

std::string posixErrorText(int error)
{
    const char* name = strerrorname_np(error);
    return (name != nullptr ? std::string(name) : std::to_string(error)) + ": " + std::strerror(error);
}

}  // namespace rudodivo
