#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/password_hash.h"
#include "base/base64.h"

namespace rudodivo::testing {

// A stored derived form ("pbkdf2$sha256$1000$...") with few iterations, so
// that tests that sign in stay quick; a fixed salt keeps it repeatable.
inline std::string quickStoredForm(std::string_view password)
{
    const std::vector<uint8_t> salt(PasswordHash::saltBytes, 0x5A);
    const auto key = PasswordHash::derive(password, salt, 1000);
    return std::string(PasswordHash::prefix) + "1000$" + base64Encode(salt) + "$" + base64Encode(*key);
}

}  // namespace rudodivo::testing
