#pragma once

// The reference for downlink parity computed any other way: each listener's
// own FEC encoder of the voice profile, fed every audio frame the listener
// is sent, as the sender did for every listener alone. One thread.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "fec/fec_group_encoder.h"
#include "fec/fec_parity_payload.h"
#include "support/fake_downlink_sessions.h"

namespace rudodivo::testing {

// The payloads' wire bytes, in order.
inline std::vector<std::vector<uint8_t>> encodedParity(std::span<const FECParityPayload> parity)
{
    std::vector<std::vector<uint8_t>> out(parity.size());
    for (size_t i = 0; i < parity.size(); ++i)
        parity[i].encodeInto(out[i]);
    return out;
}

class ReferenceParity {
public:
    // Listeners 1 to `count` join `sessions`, listener i's sequences from
    // i × spacing (so that their groups run in several phases), each with a
    // fresh reference encoder.
    void addListeners(FakeDownlinkSessions& sessions, uint64_t count, uint64_t spacing)
    {
        for (uint64_t id = 1; id <= count; ++id) {
            sessions.add(id);
            sessions.entries_.at(id).nextSequence = id * spacing;
            restart(id);
        }
    }
    // The listener starts again with a fresh encoder.
    void restart(uint64_t id)
    {
        encoders_.insert_or_assign(id, *FECGroupEncoder::make(PacketType::audioFrame, FakeDownlinkSessions::voiceK,
                                                              FakeDownlinkSessions::voiceM));
    }
    // The wire bytes of the parity the listener's own encoder gives for the
    // frame it was sent with `sequence`.
    std::vector<std::vector<uint8_t>> absorb(uint64_t id, uint64_t sequence, std::span<const uint8_t> payload)
    {
        const size_t count = encoders_.at(id).absorbInto(sequence, payload, false, parity_);
        return encodedParity({parity_.data(), count});
    }

private:
    std::map<uint64_t, FECGroupEncoder> encoders_;
    std::vector<FECParityPayload> parity_;
};

}  // namespace rudodivo::testing
