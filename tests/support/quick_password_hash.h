#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/password_hash.h"
#include "base/base64.h"

namespace rudodivo::testing {

// The iteration count of the tests' accounts: a check at it costs about a
// 200th of one at the server's own count (under AddressSanitizer, about 5 ms
// of CPU where the full count takes a second).
inline constexpr uint32_t quickIterations = 1000;

// A stored derived form ("pbkdf2$sha256$1000$...") with few iterations, so
// that tests that sign in stay quick; a fixed salt keeps it repeatable.
inline std::string quickStoredForm(std::string_view password)
{
    const std::vector<uint8_t> salt(PasswordHash::saltBytes, 0x5A);
    const auto key = PasswordHash::derive(password, salt, quickIterations);
    return std::string(PasswordHash::prefix) + std::to_string(quickIterations) + "$" + base64Encode(salt) + "$" +
           base64Encode(*key);
}

}  // namespace rudodivo::testing
