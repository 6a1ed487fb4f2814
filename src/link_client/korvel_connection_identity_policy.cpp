/*
 * Compares two connection names and cleans a received endpoint key, keeping no state between
 * calls. Both functions trim first and test for emptiness afterwards, so input made only of white
 * space counts as missing.
 */
#include "link_client/korvel_connection_identity_policy.h"

#include "link_client/unicode_text.h"

namespace rudodivo::link::KorvelConnectionIdentityPolicy {

bool expectedPeerNameMatches(std::string_view localName, std::string_view peerExpectedName)
{
    const icu::UnicodeString local = unicode_text::composedAndTrimmed(localName);
    const icu::UnicodeString expected = unicode_text::composedAndTrimmed(peerExpectedName);
    if (local.isEmpty() || expected.isEmpty())
        return true;
    return unicode_text::equalIgnoringCase(local, expected);
}

std::optional<std::string> endpointKeyForTransportConfirmation(const std::optional<std::string>& receivedEndpointKey)
{
    // Has to come first, since the key is dereferenced below.
    if (!receivedEndpointKey)
        return std::nullopt;
    std::string key = unicode_text::trimmedUTF8(*receivedEndpointKey);
    if (key.empty())
        return std::nullopt;
    return key;
}

}  // namespace rudodivo::link::KorvelConnectionIdentityPolicy
