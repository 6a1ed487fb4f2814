#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rudodivo::link::KorvelConnectionIdentityPolicy {

// Whether the name this client runs as is the one the peer expects. Both are
// put in NFC and trimmed of white space and line breaks; a blank name on
// either side means nothing to check (true); otherwise equal ignoring case.
// UTF-8; pure; any thread.
bool expectedPeerNameMatches(std::string_view localName, std::string_view peerExpectedName);

// The received endpoint key trimmed of white space and line breaks; none
// when absent or blank.
std::optional<std::string> endpointKeyForTransportConfirmation(const std::optional<std::string>& receivedEndpointKey);

}  // namespace rudodivo::link::KorvelConnectionIdentityPolicy
