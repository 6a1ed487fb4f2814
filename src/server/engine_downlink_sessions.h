#pragma once

// The media server's per-session downlink state as the downlink sender sees
// it: addresses and keys from the dispatcher, the audio sequences, the
// downlink FEC encoders and the sent-frame totals of the diagnostic report.
//
// Thread: the encode thread, with the engine's network lock held (which
// guards every map referred to). Holds references only; the engine owns the
// state and outlives this view.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/media_dispatch_engine.h"
#include "fec/fec_group_encoder.h"
#include "server/downlink_sender.h"

namespace rudodivo {

class EngineDownlinkSessions final : public DownlinkSessions {
public:
    EngineDownlinkSessions(MediaDispatchEngine& dispatcher, std::unordered_map<uint64_t, uint64_t>& outSequence,
                           std::unordered_map<uint64_t, FECGroupEncoder>& downlinkFEC,
                           std::unordered_map<uint64_t, int64_t>& sentFrames)
        : dispatcher_(dispatcher), outSequence_(outSequence), downlinkFEC_(downlinkFEC), sentFrames_(sentFrames)
    {
    }

    const std::string* address(uint64_t sessionID) override { return dispatcher_.sessionAddress(sessionID); }
    SessionCrypto* crypto(uint64_t sessionID) override { return dispatcher_.sessionCrypto(sessionID); }
    FECGroupEncoder* downlinkFEC(uint64_t sessionID) override
    {
        const auto found = downlinkFEC_.find(sessionID);
        return found == downlinkFEC_.end() ? nullptr : &found->second;
    }
    // A session without an entry has ended (its media path is gone) and will
    // get no datagram: it reads 0 and no entry is made for it.
    uint64_t takeAudioSequence(uint64_t sessionID) override
    {
        const auto found = outSequence_.find(sessionID);
        return found == outSequence_.end() ? 0 : found->second++;
    }
    void countSentFrame(uint64_t sessionID) override { ++sentFrames_[sessionID]; }

private:
    MediaDispatchEngine& dispatcher_;
    std::unordered_map<uint64_t, uint64_t>& outSequence_;
    std::unordered_map<uint64_t, FECGroupEncoder>& downlinkFEC_;
    std::unordered_map<uint64_t, int64_t>& sentFrames_;
};

}  // namespace rudodivo
