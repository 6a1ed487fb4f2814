#pragma once

// Readiness-probe tickets: base64url(claims JSON) "." base64url(Ed25519
// signature of exactly those claims bytes), signed by the holder of the key
// the configuration's probe authorization names. Both operations are pure:
// no state, no lock, no logging; every refusal is the same nothing.
//
// Threads: any thread.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accounts/cloud_ticket_key_settings.h"
#include "config/admin_config.h"
#include "config/probe_authorization.h"
#include "control_messages/probe_ticket_claims.h"

namespace rudodivo {

struct ProbeTicket {
    ProbeTicket() = delete;

    // The longest ticket read, in UTF-8 bytes.
    static constexpr std::size_t maxTicketBytes = 4096;
    // Clock skew tolerated for a ticket issued "in the future".
    static constexpr int64_t issueSkewMilliseconds = 1000;

    // The configuration's probe authorization when it is well formed, names
    // this server's production, box and fleet delivery, and its signing key
    // is canonical Base64 of 32 bytes and none of the keys it must stay
    // apart from: the cloud ticket keys (the configuration's and the
    // deployment's `cloudTicketKeys`) and the engine's own signing key.
    // Otherwise nothing: probing is off.
    static std::optional<ProbeAuthorization> authorization(const AdminConfig& config,
                                                           const CloudTicketKeySettings& cloudTicketKeys = {});

    // The ticket's claims when its signature verifies under the
    // authorization's key and every claim fits the authorization and `now`;
    // otherwise nothing. Nonces are not remembered: a caller that must
    // refuse a replay keeps its own record.
    static std::optional<ProbeTicketClaims> verify(std::string_view ticket, const ProbeAuthorization& authorization,
                                                   std::chrono::system_clock::time_point now);

    // A dotted-quad IPv4 address in its shortest form: four pieces 0...255,
    // no sign, no leading zero, at most 15 bytes.
    static bool isDottedQuad(std::string_view host);
};

}  // namespace rudodivo
