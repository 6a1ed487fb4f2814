#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/native_secure_frame.h"

namespace rudodivo::link {

// The error `NativeDirectTransport::start` throws when its socket cannot be
// opened or bound: the errno and the user-visible description.
class TransportSocketError : public std::runtime_error {
public:
    TransportSocketError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Hosts trimmed of white space and line breaks, empty ones and repeats
// dropped, first occurrence kept, order kept.
std::vector<std::string> uniqueHosts(const std::vector<std::string>& hosts);

// Two absent keys are equal, absent and present differ, present keys compare
// by their bytes.
bool symmetricKeysEqual(const std::optional<LinkKey>& a, const std::optional<LinkKey>& b) noexcept;
// Same length and pairwise equal in order.
bool symmetricKeyListsEqual(const std::vector<LinkKey>& a, const std::vector<LinkKey>& b) noexcept;

}  // namespace rudodivo::link
