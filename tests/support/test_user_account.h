#pragma once

// An enabled configuration account for tests that sign in: a fresh id, the
// user name and stored password text as given, everything else default.
// And two accounts of one user name, as a file edited by hand may hold.

#include <string>
#include <utility>
#include <vector>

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

// Two disabled accounts named `username`, with the ids
// DDDDDDDD-DDDD-4DDD-8DDD-000000000001 and …02 and the passwords
// "secret-1" and "secret-2" (which no journal line may show).
inline std::vector<UserAccount> twoAccountsNamed(const std::string& username)
{
    std::vector<UserAccount> accounts(2);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        accounts[i].id = *Uuid::fromString("DDDDDDDD-DDDD-4DDD-8DDD-00000000000" + std::to_string(i + 1));
        accounts[i].username = username;
        accounts[i].password = "secret-" + std::to_string(i + 1);
    }
    return accounts;
}

}  // namespace rudodivo::testing
