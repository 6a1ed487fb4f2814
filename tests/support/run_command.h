#pragma once

// Runs a shell command for a test (an outside tool: openssl, python3, chrt)
// and collects what it printed on standard output.

#include <stdio.h>

#include <array>
#include <string>

namespace rudodivo::testing {

struct CommandOutput {
    int status = -1;  // as pclose returns it; -1 when the command could not start
    std::string out;
};

inline CommandOutput runCommand(const std::string& command)
{
    CommandOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.out.append(buffer.data(), n);
    }
    result.status = pclose(pipe);
    return result;
}

}  // namespace rudodivo::testing
