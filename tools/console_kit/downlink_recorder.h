#pragma once

// What a console hears: the server's downlink voice frames (opened replies
// of type audioFrame) decoded with Opus into one 48 kHz mono recording, in
// sequence order. A frame missing before the one that arrives is rebuilt
// from that frame's in-band FEC copy, earlier missing ones are concealed
// by the decoder; frames that arrive late (at or below the last sequence
// taken) are dropped and counted. A frame that starts a new stream resets
// the decoder.
//
// Beside the recording it keeps one entry per packet taken: its sequence,
// the arrival time the caller gives (nanoseconds on the caller's clock;
// rudodivo-console passes the monotonic clock, which every process of the
// machine shares) and the level of the frame decoded from it, so that a
// test can tell when a tone began and ended at the listener.
//
// A plain value for one thread at a time. Used by rudodivo-console's
// record step, the load generator and end-to-end tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/opus_decoder.h"
#include "console_kit/console_peer.h"

namespace rudodivo {

class DownlinkRecorder {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int frameSamples = 960;
    // A longer gap is a restarted stream rather than loss: one second is
    // concealed at most, the rest is left out of the recording.
    static constexpr uint64_t maxConcealedFrames = 50;

    struct Counts {
        uint64_t frames = 0;       // decoded as they arrived
        uint64_t recovered = 0;    // rebuilt from the next frame's FEC copy
        uint64_t concealed = 0;    // filled by the decoder's concealment
        uint64_t late = 0;         // dropped: not after the last one taken
        uint64_t undecodable = 0;  // the decoder refused them (concealed instead)
        bool operator==(const Counts&) const = default;
    };

    // One packet taken into the recording.
    struct Arrival {
        uint64_t sequence = 0;
        int64_t arrivalNanos = 0;  // as given to accept()
        double rms = 0;            // of the frame decoded from the packet itself
        bool operator==(const Arrival&) const = default;
    };

    DownlinkRecorder();

    // Takes a downlink voice frame into the recording; false (and nothing
    // taken) for any other reply. `arrivalNanos` is noted beside it.
    bool accept(const ConsolePeer::Reply& reply, int64_t arrivalNanos = 0);

    const std::vector<float>& samples() const { return samples_; }
    const Counts& counts() const { return counts_; }
    // Every packet taken, in the order taken (late ones are not taken).
    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    double seconds() const { return static_cast<double>(samples_.size()) / sampleRate; }
    // Root mean square of the samples from `fromSecond` on (0 for none).
    double rmsLevel(double fromSecond = 0) const;

    // The recording as a 16-bit PCM mono WAV file; throws std::runtime_error
    // when it cannot be written.
    void writeWav(const std::string& path) const;

private:
    void decodeInto(const uint8_t* data, int32_t length, bool fec);

    OpusDecoder decoder_;
    std::optional<uint64_t> lastSequence_;
    std::vector<float> samples_;
    std::vector<float> frame_;
    Counts counts_;
    std::vector<Arrival> arrivals_;
};

}  // namespace rudodivo
