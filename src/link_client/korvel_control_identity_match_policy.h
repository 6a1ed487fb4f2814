#pragma once

#include <optional>

namespace rudodivo::link::KorvelControlIdentityMatchPolicy {

// Whether a control message from `candidateConnectionID` belongs to a stream
// already bound to a connection: only when the stream has a bound ID and it
// equals the candidate. Pure; any thread.
template <class ID>
bool matchesEstablishedStream(const std::optional<ID>& streamIDBoundConnectionID, const ID& candidateConnectionID)
{
    return streamIDBoundConnectionID.has_value() && *streamIDBoundConnectionID == candidateConnectionID;
}

}  // namespace rudodivo::link::KorvelControlIdentityMatchPolicy
