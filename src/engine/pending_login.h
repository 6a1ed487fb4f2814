#pragma once

// A login whose password check runs away from the network lock: the check
// itself and what MediaDispatchEngine::finishLogin() needs to decide the
// login once it is answered. Carries the presented secret: never logged.
//
// Times are seconds of the engine clock; the address is the wire's peer
// address text.

#include <cstdint>
#include <string>

#include "accounts/login_credential_step.h"

namespace rudodivo {

struct PendingLogin {
    PasswordCheck check;
    std::string username;
    std::string from;
    bool alertStandby = false;
    // When the login datagram arrived: a refusal counts against the login
    // limit at this time.
    double arrivalSeconds = 0;
    // The pending key exchange the login was opened with
    // (PendingHandshakes::Entry::serial), kept for the login while it waits.
    uint64_t handshakeSerial = 0;
    // Its place in the dispatcher's LoginCheckQueue.
    uint64_t ticket = 0;

    friend bool operator==(const PendingLogin&, const PendingLogin&) = default;
};

}  // namespace rudodivo
