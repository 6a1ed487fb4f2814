#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/cloud_ticket.h"

namespace rudodivo {

// The list of keys that cloud login tickets are checked against, shared by the
// media login and the control plane. The default is the one built-in key; a
// deployment names its own signers in the environment variable
// KORVEL_CLOUD_TICKET_KEYS: one or two standard Base64 texts of 32-byte Ed25519
// public keys, separated by commas (spaces around them are ignored).
struct CloudTicketKeySettings {
    static constexpr const char* environmentVariable = "KORVEL_CLOUD_TICKET_KEYS";

    std::vector<std::string> publicKeysBase64{std::string(CloudTicket::embeddedPublicKeyBase64)};

    // The keys named by a value of the variable (nullptr: unset), or the
    // default when it is unset or blank. A value that is not a valid key list
    // is kept as it is: it then fails every ticket rather than falling back
    // to another key.
    static CloudTicketKeySettings fromValue(const char* value);

    // Whether the list holds one or two distinct keys of 32 bytes each.
    bool isValid() const { return CloudTicket::hasValidVerificationKeys(publicKeysBase64); }
    // Whether the list is anything other than the built-in default.
    bool isOverridden() const;
};

}  // namespace rudodivo
