#pragma once

#include <string>
#include <variant>

namespace rudodivo {

// One check of a presented password against a stored derived form: the
// derivation (≈ 50 ms at PasswordHash::iterations) a login waits for before
// it is decided. Carries the presented secret: never logged.
struct PasswordCheck {
    std::string secret;
    std::string stored;
    // Whether the answer decides the login. False for the refusal stand-in:
    // that check is spent only so that a refusal costs what a real one does,
    // and the login is refused whatever it answers.
    bool decides = false;

    friend bool operator==(const PasswordCheck&, const PasswordCheck&) = default;
};

// Credentials accepted without a derivation: a valid cloud ticket, or a
// plain stored password presented exactly.
struct CredentialsAccepted {
    friend bool operator==(const CredentialsAccepted&, const CredentialsAccepted&) = default;
};

// What the credentials of a login need before it can be decided.
using LoginCredentialStep = std::variant<CredentialsAccepted, PasswordCheck>;

}  // namespace rudodivo
