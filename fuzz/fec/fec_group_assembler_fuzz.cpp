// Drives one receive path (group assembler and stream drain decoder) with a
// stream of operations read from the input: received packets, parity payloads
// (raw, hand-shaped or made by a real group encoder) and drain calls. Checks
// that the window and the parity stay bounded and that frames come out once,
// in ascending order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "fec/fec_group_assembler.h"
#include "fec/fec_group_encoder.h"
#include "fec/fec_parity_payload.h"
#include "fec/stream_drain_decoder.h"
#include "fuzz_input.h"
#include "packet/packet_header.h"

namespace {

using namespace rudodivo;

using Input = fuzzing::FuzzInput;

// In samples: 20 ms at the 48000 Hz the decoder is opened with.
constexpr int32_t frameLength = 960;

// Aborts instead of using assert, so a broken rule still stops the fuzzer in builds with NDEBUG.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Newest and oldest must both exist or both be absent, and their strict distance limit means the
// frames held span at most windowDepth sequence numbers.
void checkBounds(const FECGroupAssembler& assembler)
{
    check(assembler.parityGroupCount() <= FECGroupAssembler::maxParityGroups);
    const auto newest = assembler.newestAvailable();
    const auto oldest = assembler.nextAvailable(0);
    check(newest.has_value() == oldest.has_value());
    if (newest)
        check(*newest - *oldest < FECGroupAssembler::windowDepth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    FECGroupAssembler assembler(PacketType::audioFrame);
    std::optional<StreamDrainDecoder> drain;
    try {
        drain.emplace(rudodivo::OpusDecoder(48000, 1), assembler, frameLength, true, true);
    } catch (...) {
        // Without a decoder there is nothing to exercise, so a failed construction ends the input
        // quietly and is not reported as a crash.
        return 0;
    }
    std::optional<FECGroupEncoder> encoder = FECGroupEncoder::make(PacketType::audioFrame, 4, 3);
    // Shared by the drain and flush operations, so a frame delivered by one may not come out
    // again, or late, through the other.
    std::optional<uint64_t> lastDelivered;
    const StreamDrainDecoder::Deliver deliver = [&](std::span<const float> frame, uint64_t sequence, bool,
                                                    FrameQuality) {
        check(frame.size() == static_cast<size_t>(frameLength));
        check(!lastDelivered || sequence > *lastDelivered);
        lastDelivered = sequence;
    };

    uint64_t cursor = 1000;
    int operations = 0;
    // The pre-increment lets at most 511 operations run, which bounds the time one input can take.
    while (!in.empty() && ++operations < 512) {
        const uint8_t op = in.byte();
        const uint8_t step = in.byte();
        if (step == 0xFF) {
            cursor = std::min<uint64_t>(cursor + 1000, PacketHeader::maxSequence);
        } else {
            // The low four bits step forward, the next three step back: 0x35 takes 1000 to 1005,
            // then 1002. Clamping to 8 before taking off at most 7 keeps the cursor from wrapping
            // below 1.
            cursor = std::clamp<uint64_t>(cursor + step % 16, 8, PacketHeader::maxSequence) - step / 16 % 8;
        }
        switch (op % 6) {
        case 0: {  // a received packet
            const uint8_t flags = in.byte();
            const auto payload = in.take(in.byte());
            assembler.noteReceived(cursor, payload, flags & 1, flags & 2);
            break;
        }
        case 1: {  // a parity packet off the wire
            const auto raw = in.take(in.u16() % 512);
            if (auto payload = FECParityPayload::decode(raw))
                assembler.ingest(*payload);
            break;
        }
        // Skips decode(), so ingest() itself meets out-of-range fields and lengths that disagree
        // with k.
        case 2: {  // a parity payload shaped field by field, unchecked
            FECParityPayload payload;
            // The assembler was made for audioFrame, so feedFrame is a mismatch; op 0x80 selects
            // it, since 128 % 6 is also 2.
            payload.protectedType = (op & 0x80) ? PacketType::feedFrame : PacketType::audioFrame;
            payload.k = in.byte() % 20 - 1;
            payload.m = in.byte() % 12 - 1;
            payload.parityIndex = in.byte() % 10 - 1;
            // The min stops at zero where the subtraction would wrap: cursor 5 with offset 9 gives
            // base 0.
            payload.groupBaseSequence = cursor - std::min<uint64_t>(cursor, in.byte() % 24);
            payload.keyedBits = in.u16();
            const size_t count = in.byte() % 20;
            int longest = 0;
            for (size_t i = 0; i < count; ++i) {
                payload.lengths.push_back(in.byte() % 48);
                longest = std::max(longest, payload.lengths.back());
            }
            // Asks for a block around the longest length: for 30, that is 29, 30 or 31 bytes.
            const auto block = in.take(static_cast<size_t>(longest) + in.byte() % 3 - 1);
            payload.parityBlock.assign(block.begin(), block.end());
            assembler.ingest(payload);
            break;
        }
        case 3: {  // a packet through a real group encoder, possibly lost
            const uint8_t flags = in.byte();
            const auto payload = in.take(in.byte() % 64);
            // The encoder absorbs the packet before any loss is decided, so parity can cover
            // packets the assembler never receives.
            const auto parity = encoder->absorb(cursor, payload, flags & 1);
            if (!(flags & 4))
                assembler.noteReceived(cursor, payload, flags & 1, false);
            // Bit 2 loses the packet and bits from 3 up lose one parity each: flags 0x0C drop the
            // packet and the first parity.
            for (size_t j = 0; j < parity.size(); ++j) {
                if (!((flags >> (3 + j)) & 1))
                    assembler.ingest(parity[j]);
            }
            break;
        }
        case 4:
            drain->drain(deliver);
            break;
        case 5: {
            // From 64 frames ahead of the cursor to 191 behind, in samples: cursor 1000 and byte
            // 74 give 990 * 960 = 950400. Signed, because a small cursor can put the result below
            // zero.
            const auto behind = static_cast<int64_t>(in.byte()) - 64;
            drain->flushExpired(static_cast<int64_t>(cursor) * frameLength - behind * frameLength, deliver);
            break;
        }
        }
        checkBounds(assembler);
    }
    return 0;
}
