#pragma once

// An enabled configuration account for tests that sign in: a fresh id, the
// user name and stored password text as given, everything else default.

#include <string>
#include <utility>

#include "config/user_account.h"

namespace rudodivo::testing {

inline UserAccount enabledAccount(std::string username, std::string password, bool isAdmin = false)
{
    UserAccount user;
    user.id = Uuid::random();
    user.username = std::move(username);
    user.password = std::move(password);
    user.enabled = true;
    user.isAdmin = isAdmin;
    return user;
}

}  // namespace rudodivo::testing
