#pragma once

// The bootstrap builder: checks an operator's credentials (a password, or a
// signed cloud ticket) against a configuration and, when they hold, builds
// the BootstrapPayload a console joins with. Keeps no state, takes no lock
// and does no input or output; the time of the ticket check is the caller's.
//
// Threads: any thread; concurrent calls share nothing.
// Secrets: the request's secret and an administrator's payload (which holds
// every account's stored password) are never logged or printed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accounts/password_hash.h"
#include "config/admin_config.h"
#include "control_messages/bootstrap_error.h"
#include "control_messages/bootstrap_payload.h"

namespace rudodivo {

// What a console asked for, and the values the control plane adds.
struct BootstrapRequest {
    std::string serverName;  // copied into the payload
    uint16_t mediaPort = 0;  // copied into the payload
    std::string username;
    std::string secret;  // a password or a cloud ticket
    int64_t protocolVersion = BootstrapPayload::currentProtocolVersion;
    uint64_t configEpoch = 0;  // copied into the payload
    // The production a cloud ticket must name; empty turns tickets off (a
    // ticket-shaped secret is then checked as a password).
    std::string productionID;
    // Ticket keys chosen by the caller, in this order of preference:
    // `ticketPublicKeysBase64`, `ticketPublicKeyBase64`, the configuration's
    // `cloudTicketPublicKeys`, then `deploymentTicketKeys`.
    std::optional<std::string> ticketPublicKeyBase64;
    std::optional<std::vector<std::string>> ticketPublicKeysBase64;
    // The deployment's ticket keys (its setting; the built-in key unless
    // KORVEL_CLOUD_TICKET_KEYS names others).
    std::vector<std::string> deploymentTicketKeys;
    // Wall-clock time of the ticket check.
    std::chrono::system_clock::time_point now;
};

using BootstrapResult = std::variant<BootstrapPayload, BootstrapError>;

struct ControlPlane {
    ControlPlane() = delete;

    // How a presented password is checked against a stored form: the
    // password derivation in service; tests watch which forms are checked.
    using PasswordCheck = std::function<bool(std::string_view password, std::string_view stored)>;

    // unsupportedVersion for any protocol version but 3 (before anything
    // else); badCredentials for an unknown user name (compared exactly, by
    // canonical equivalence), a disabled account, an account without a
    // stored password, a rejected ticket or a wrong password, never told
    // apart; otherwise the payload.
    static BootstrapResult bootstrap(const AdminConfig& config, const BootstrapRequest& request,
                                     const PasswordCheck& check = &PasswordHash::verify);

    // Only whether the credentials hold (the presence stream's check).
    static bool credentialsHold(const AdminConfig& config, const BootstrapRequest& request,
                                const PasswordCheck& check = &PasswordHash::verify);

    // Whether what decides `username`'s credentials (the account's switch
    // and stored password, the production and the ticket keys) is the same
    // in both configurations: a check made against `before` then holds
    // against `after` without deriving again.
    static bool sameCredentialFacts(const AdminConfig& before, const AdminConfig& after, const std::string& username);
};

}  // namespace rudodivo
