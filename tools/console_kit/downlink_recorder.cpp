/*
 * Decodes downlink voice frames into one continuous recording and notes when each was taken and
 * how loud it was. accept() first settles lateness, stream restarts and gaps, then decodes the
 * frame itself; decodeInto() appends the samples in each case. The decoder carries state from
 * frame to frame, so gaps must be filled before the new frame is decoded.
 */
#include "console_kit/downlink_recorder.h"

#include <cmath>

#include "codec/opus_error.h"
#include "console_kit/wav_writer.h"

namespace rudodivo {

DownlinkRecorder::DownlinkRecorder() : decoder_(sampleRate, 1), frame_(frameSamples) {}

bool DownlinkRecorder::accept(const ConsolePeer::Reply& reply, int64_t arrivalNanos)
{
    if (reply.type() != PacketType::audioFrame)
        return false;
    const uint64_t sequence = reply.header.sequence;
    const bool streamStart = reply.header.flags.contains(PacketFlags::streamStart);
    if (lastSequence_ && sequence <= *lastSequence_ && !streamStart) {
        ++counts_.late;
        return true;
    }
    const auto* data = reply.payload.data();
    const auto length = static_cast<int32_t>(reply.payload.size());
    if (streamStart && lastSequence_) {
        decoder_.resetState();
    } else if (lastSequence_ && sequence - *lastSequence_ <= maxConcealedFrames + 1) {
        // No underflow: a sequence at or below the last one was dropped above. With 10 taken and
        // 14 arriving, 3 are missing: the loop conceals 11 and 12, and 13 comes from the FEC copy
        // in 14.
        const uint64_t missing = sequence - *lastSequence_ - 1;
        for (uint64_t i = 0; i + 1 < missing; ++i) {
            decodeInto(nullptr, 0, false);
            ++counts_.concealed;
        }
        if (missing > 0) {
            decodeInto(data, length, true);
            ++counts_.recovered;
        }
    }
    lastSequence_ = sequence;
    // Taken after the gap was filled, so the level covers only this packet's own samples.
    const size_t frameStart = samples_.size();
    decodeInto(data, length, false);
    ++counts_.frames;
    double sum = 0;
    for (size_t i = frameStart; i < samples_.size(); ++i)
        sum += static_cast<double>(samples_[i]) * samples_[i];
    const size_t decoded = samples_.size() - frameStart;
    arrivals_.push_back({sequence, arrivalNanos, decoded == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(decoded))});
    return true;
}

void DownlinkRecorder::decodeInto(const uint8_t* data, int32_t length, bool fec)
{
    int32_t decoded = 0;
    try {
        decoded = decoder_.decode(data, length, frame_.data(), frameSamples, fec);
    } catch (const OpusError&) {
        ++counts_.undecodable;
        // Decoding without data makes Opus conceal a whole frame, so a refused packet still takes
        // up its 20 ms and later audio keeps its place.
        decoded = decoder_.decode(nullptr, 0, frame_.data(), frameSamples, false);
    }
    samples_.insert(samples_.end(), frame_.begin(), frame_.begin() + decoded);
}

double DownlinkRecorder::rmsLevel(double fromSecond) const
{
    // A negative start counts as 0; 0.5 s gives index 24000.
    const auto first = static_cast<size_t>(std::max(0.0, fromSecond) * sampleRate);
    if (first >= samples_.size())
        return 0;
    double sum = 0;
    for (size_t i = first; i < samples_.size(); ++i)
        sum += static_cast<double>(samples_[i]) * samples_[i];
    return std::sqrt(sum / static_cast<double>(samples_.size() - first));
}

void DownlinkRecorder::writeWav(const std::string& path) const
{
    writePcm16Wav(path, samples_, sampleRate);
}

}  // namespace rudodivo
