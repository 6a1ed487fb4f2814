#pragma once

// The media server's per-session downlink state as the downlink sender sees
// it: addresses and keys from the dispatcher, the audio sequences and
// downlink FEC encoders, and the sent-frame totals of the diagnostic report.
//
// The sent-frame totals live with each session's downlink state, so a frame
// costs one look-up there; the totals map holds what the states cannot: the
// totals of states that were replaced or removed, and frames counted for a
// session without a state.
//
// A state's address is kept in the sender's DownlinkStateHint; every state
// made or removed starts a new epoch, which makes all hints look again. The
// hint keeps the session's address and keys from the dispatcher too, for as
// long as the dispatcher's live sessions stay as they were.
//
// Thread: the encode thread (takeFrame) and the engine's network and
// diagnostics paths, always with the engine's network lock held (which
// guards every map referred to). Holds references only; the engine owns the
// state and outlives this view.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/media_dispatch_engine.h"
#include "fec/fec_group_encoder.h"
#include "server/downlink_sessions.h"

namespace rudodivo {

// A session's downlink stream, made when its media path starts and removed
// when it ends: the next audio sequence to hand out, the audio frames
// counted since it was made and the FEC encoder (none when the configured
// code does not exist). The two counters, which every frame changes, come
// first and share a cache line; the encoder is found through the hint.
struct DownlinkSessionState {
    uint64_t nextSequence = 0;
    int64_t sentFrames = 0;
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

    // The session's media path starts: a fresh downlink state. A session
    // keeps its keys for its whole life, so a second start of a session
    // that has a state keeps that state (its sequence and its encoder) and
    // returns false: starting its sequence again at 0 would seal audio
    // under nonces already used.
    bool start(uint64_t sessionID, std::optional<FECGroupEncoder> fec)
    {
        if (!downlinkStates_.try_emplace(sessionID, DownlinkSessionState{0, 0, std::move(fec)}).second)
            return false;
        ++epoch_;
        return true;
    }
    // The session's media path is gone: its state goes, its total stays.
    void end(uint64_t sessionID)
    {
        const auto state = downlinkStates_.find(sessionID);
        if (state == downlinkStates_.end())
            return;
        if (state->second.sentFrames > 0)
            sentFrames_[sessionID] += state->second.sentFrames;
        downlinkStates_.erase(state);
        ++epoch_;
    }
    // Every session's audio frames counted so far.
    std::unordered_map<uint64_t, int64_t> sentFramesBySession() const
    {
        std::unordered_map<uint64_t, int64_t> totals = sentFrames_;
        for (const auto& [sessionID, state] : downlinkStates_) {
            if (state.sentFrames > 0)
                totals[sessionID] += state.sentFrames;
        }
        return totals;
    }

    // A session without a downlink state has no media path (ended, in alert
    // standby, or not started yet) and gets no datagram: its frame is
    // counted, and it is handed out without address or keys. Its sequence
    // reads 0, and a datagram sealed with it would repeat the nonce of the
    // session's first audio packet.
    DownlinkMember takeFrame(uint64_t sessionID) override
    {
        DownlinkStateHint hint;
        return takeFrame(sessionID, hint);
    }
    DownlinkMember takeFrame(uint64_t sessionID, DownlinkStateHint& hint) override
    {
        DownlinkMember member;
        DownlinkSessionState* state = find(sessionID, hint);
        if (state == nullptr) {
            ++sentFrames_[sessionID];
            return member;
        }
        ++state->sentFrames;
        member.sequence = state->nextSequence++;
        const MediaDispatchEngine::SessionLink link = findLink(sessionID, hint);
        if (link.address == nullptr || link.crypto == nullptr)
            return member;
        member.address = link.address;
        member.addressVersion = dispatcher_.sessionAddressesVersion();
        member.crypto = link.crypto;
        member.fec = hint.fec;
        return member;
    }

    DownlinkMember peekFrame(uint64_t sessionID) override
    {
        DownlinkMember member;
        const auto found = downlinkStates_.find(sessionID);
        if (found == downlinkStates_.end())
            return member;
        member.sequence = found->second.nextSequence;
        if (found->second.fec)
            member.fec = &*found->second.fec;
        return member;
    }

private:
    // The session's state (null when it has none), through the hint while
    // no state was made or removed since it was filled.
    DownlinkSessionState* find(uint64_t sessionID, DownlinkStateHint& hint)
    {
        if (hint.epoch == epoch_ && hint.sessionID == sessionID)
            return hint.state;
        const auto found = downlinkStates_.find(sessionID);
        hint = {sessionID, epoch_, found == downlinkStates_.end() ? nullptr : &found->second};
        if (hint.state != nullptr && hint.state->fec)
            hint.fec = &*hint.state->fec;
        return hint.state;
    }

    // The session's address and keys, through the hint (filled by find())
    // while the dispatcher's live sessions have not changed since.
    MediaDispatchEngine::SessionLink findLink(uint64_t sessionID, DownlinkStateHint& hint)
    {
        const uint64_t version = dispatcher_.activeSessionsVersion();
        if (!hint.hasLink || hint.linkVersion != version) {
            const MediaDispatchEngine::SessionLink link = dispatcher_.sessionLink(sessionID);
            hint.hasLink = true;
            hint.linkVersion = version;
            hint.address = link.address;
            hint.crypto = link.crypto;
        }
        return {hint.address, hint.crypto};
    }

    MediaDispatchEngine& dispatcher_;
    std::unordered_map<uint64_t, DownlinkSessionState>& downlinkStates_;
    std::unordered_map<uint64_t, int64_t>& sentFrames_;
    uint64_t epoch_ = 1;  // hints of epoch 0 have found nothing yet
};

}  // namespace rudodivo
