#pragma once

// What the downlink sender reads and changes of the engine's per-session
// downlink state: each member's audio sequence, address, keys and FEC
// encoder. Thread: the encode thread, with the engine's network lock held.

#include <cstdint>
#include <string>

#include "crypto/session_crypto.h"
#include "fec/fec_group_encoder.h"

namespace rudodivo {

// One member's share of a tick, as one look-up of the engine's session
// state hands it out: the audio sequence taken for this frame, the peer
// address and keys (null when the session has none: ended or not yet keyed)
// and the downlink FEC encoder (null when it has none, or no address and
// keys). The pointers are valid while the network lock is held.
struct DownlinkMember {
    uint64_t sequence = 0;
    const std::string* address = nullptr;
    // While later frames hand out the same address object with the same
    // nonzero version, its text is as it was (0: no such promise).
    uint64_t addressVersion = 0;
    SessionCrypto* crypto = nullptr;
    FECGroupEncoder* fec = nullptr;
};

struct DownlinkSessionState;

// Where takeFrame found a session's state, kept by the caller from tick to
// tick in the member's place so that an unchanged member set needs no
// search. Opaque to the caller; an implementation that keeps no states
// ignores it.
struct DownlinkStateHint {
    uint64_t sessionID = 0;
    uint64_t epoch = 0;  // 0: nothing found yet
    DownlinkSessionState* state = nullptr;
    // The session's address and keys as found while the engine's sessions
    // stood at linkVersion (meaningless unless hasLink).
    bool hasLink = false;
    uint64_t linkVersion = 0;
    const std::string* address = nullptr;
    SessionCrypto* crypto = nullptr;
    // The state's FEC encoder as found with it (null without one), so that
    // a frame reads only the state's counters.
    FECGroupEncoder* fec = nullptr;
};

// The engine's per-session downlink state, read and changed by the sender
// with the network lock held.
class DownlinkSessions {
public:
    virtual ~DownlinkSessions() = default;
    // One more audio frame for the session: counts it as sent for the
    // diagnostic report, hands out its next audio sequence (0 first) and
    // advances it, and returns them with the session's address, keys and
    // FEC encoder.
    virtual DownlinkMember takeFrame(uint64_t sessionID) = 0;
    // The same, finding the session's state through `hint` where it still
    // holds and updating it where not.
    virtual DownlinkMember takeFrame(uint64_t sessionID, DownlinkStateHint& hint)
    {
        (void)hint;
        return takeFrame(sessionID);
    }
    // The session's next audio sequence and FEC encoder as they stand,
    // without taking a frame or counting one; address and keys are left
    // out. Sequence 0 and no encoder for a session without downlink state.
    // A session's encoder is only ever replaced together with its sequence,
    // which then starts again from 0.
    virtual DownlinkMember peekFrame(uint64_t sessionID) = 0;
};

}  // namespace rudodivo
