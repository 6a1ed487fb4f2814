#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/media_format.h"
#include "codec/frame_quality.h"
#include "codec/opus_decoder.h"
#include "codec/opus_dred_decoder_state.h"
#include "codec/opus_dred_state.h"
#include "fec/fec_group_assembler.h"

namespace rudodivo {

// Turns the receive window of one voice stream into decoded frames, delivered
// strictly in sequence order. Present frames are decoded as soon as every
// earlier frame is settled; a missing frame waits until its play-out deadline
// is near, then is rebuilt from the deep redundancy of a later packet, from
// the in-band FEC copy in the next packet, or concealed; a gap longer than
// maxConcealGapFrames is skipped. One thread at a time, together with every
// other user of the assembler.
class StreamDrainDecoder final {
public:
    // Called synchronously with exactly samplesPerFrame soft-clipped samples;
    // at most once per sequence, in ascending order. The frame is valid only
    // during the call.
    using Deliver =
        std::function<void(std::span<const float> frame, uint64_t sequence, bool keyed, FrameQuality quality)>;

    // A missing frame is settled once its start is less than this many frames
    // ahead of what the playout has consumed.
    static constexpr int64_t deadlineSafetyFrames = 3;
    // Gaps up to this many frames are repaired or concealed; longer ones are skipped.
    static constexpr uint64_t maxConcealGapFrames = 8;
    // A missing frame is settled at once when the window holds a frame this
    // far beyond it.
    static constexpr uint64_t forceResolveFrames = 16;
    // Period of the owner's flush timer.
    static constexpr double deadlinePassSeconds = 0.01;
    static constexpr int32_t maxDREDSamples = 24000;
    static constexpr int32_t dredSampleRate = MediaFormat::sampleRate;

    // `decoder` must have one channel. The assembler must outlive this object.
    // With both lbrrCapable and deepRedundancy the deep-redundancy parser is
    // created; where that fails (as with a libopus without it) repair falls
    // back to in-band FEC and concealment.
    StreamDrainDecoder(OpusDecoder decoder, FECGroupAssembler& assembler, int32_t samplesPerFrame, bool lbrrCapable,
                       bool deepRedundancy);

    // Delivers every present frame, in order, from nextSequence on.
    void drain(const Deliver& deliver);
    // Drains, then settles missing frames whose deadline has come (given the
    // sender position in samples that the playout has consumed), as often as
    // needed.
    void flushExpired(int64_t consumedSenderPosition, const Deliver& deliver);

    std::optional<uint64_t> nextSequence() const { return nextSequence_; }
    // Whether the window holds a frame beyond a missing one, so that a later
    // flushExpired may settle the gap; without one it has nothing to do.
    bool awaitsMissingFrame() const;
    int64_t fallbackFrames() const { return fallbackFrames_; }
    int64_t skippedFrames() const { return skippedFrames_; }
    int64_t dredRecoveredFrames() const { return dredRecoveredFrames_; }
    // Frames that could not be decoded (a packet libopus refused, or failed
    // concealment) and so were not delivered: the playout conceals them.
    int64_t decodeFailures() const { return decodeFailures_; }
    bool hasDeepRedundancy() const { return dredParser_.has_value() && dredFrame_.has_value(); }
    int32_t samplesPerFrame() const { return samplesPerFrame_; }
    bool lbrrCapable() const { return lbrrCapable_; }
    OpusDecoder& decoder() { return decoder_; }

    // Told the sequence of each frame flagged as a stream start when it is reached.
    std::function<void(uint64_t)> onStreamStart;

private:
    void decodeAndDeliver(std::span<const uint8_t> payload, uint64_t sequence, bool keyed, FrameQuality quality,
                          bool decodeFEC, const Deliver& deliver);
    bool settleFromDeepRedundancy(uint64_t sequence, uint64_t next, const Deliver& deliver);
    // The frame a decode writes into.
    std::span<float> decodeTarget();

    OpusDecoder decoder_;
    FECGroupAssembler& assembler_;
    int32_t samplesPerFrame_;
    bool lbrrCapable_;
    std::optional<OpusDREDDecoderState> dredParser_;
    std::optional<OpusDREDState> dredFrame_;
    std::vector<float> frame_;
    int64_t dredRecoveredFrames_ = 0;
    std::optional<uint64_t> nextSequence_;
    int64_t fallbackFrames_ = 0;
    int64_t skippedFrames_ = 0;
    int64_t decodeFailures_ = 0;
};

}  // namespace rudodivo
