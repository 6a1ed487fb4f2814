#pragma once

// The media server's per-session downlink state as the downlink sender sees
// it: addresses and keys from the dispatcher, the audio sequences and
// downlink FEC encoders, and the sent-frame totals of the diagnostic report.
//
// Thread: the encode thread, with the engine's network lock held (which
// guards every map referred to). Holds references only; the engine owns the
// state and outlives this view.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/media_dispatch_engine.h"
#include "fec/fec_group_encoder.h"
#include "server/downlink_sender.h"

namespace rudodivo {

// A session's downlink stream, made when its media path starts and removed
// when it ends: the next audio sequence to hand out and the FEC encoder
// (none when the configured code does not exist).
struct DownlinkSessionState {
    uint64_t nextSequence = 0;
    std::optional<FECGroupEncoder> fec;
};

class EngineDownlinkSessions final : public DownlinkSessions {
public:
    EngineDownlinkSessions(MediaDispatchEngine& dispatcher,
                           std::unordered_map<uint64_t, DownlinkSessionState>& downlinkStates,
                           std::unordered_map<uint64_t, int64_t>& sentFrames)
        : dispatcher_(dispatcher), downlinkStates_(downlinkStates), sentFrames_(sentFrames)
    {
    }

    // A session without a downlink state has ended (its media path is gone)
    // and will get no datagram: its sequence reads 0 and no state is made
    // for it.
    DownlinkMember takeFrame(uint64_t sessionID) override
    {
        ++sentFrames_[sessionID];
        DownlinkMember member;
        const auto state = downlinkStates_.find(sessionID);
        if (state != downlinkStates_.end())
            member.sequence = state->second.nextSequence++;
        const MediaDispatchEngine::SessionLink link = dispatcher_.sessionLink(sessionID);
        if (link.address == nullptr || link.crypto == nullptr)
            return member;
        member.address = link.address;
        member.crypto = link.crypto;
        if (state != downlinkStates_.end() && state->second.fec)
            member.fec = &*state->second.fec;
        return member;
    }

private:
    MediaDispatchEngine& dispatcher_;
    std::unordered_map<uint64_t, DownlinkSessionState>& downlinkStates_;
    std::unordered_map<uint64_t, int64_t>& sentFrames_;
};

}  // namespace rudodivo
