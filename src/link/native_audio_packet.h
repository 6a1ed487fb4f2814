#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "link/channel_activity_mask.h"
#include "link/codec.h"
#include "link/native_audio_samples.h"
#include "link/shared_bytes.h"

namespace rudodivo::link {

// Half-open byte range [begin, end) of a buffer.
struct ByteRange {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const noexcept { return end - begin; }
    bool isEmpty() const noexcept { return begin == end; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The 32-byte payload header of an audio packet, as a sender hands it to
// writeHeader: counts and offsets as plain integers, clamped when written.
struct NativeAudioHeaderFields {
    uint32_t streamID = 0;
    uint32_t sequenceNumber = 0;
    double timestamp = 0;  // sender's clock, seconds
    Codec codec = Codec::pcm;
    long long sampleRate = 0;  // Hz; 0 or less is written as 1
    long long frameCount = 0;
    long long frameOffset = 0;
    long long payloadFrameCount = 0;
    long long channelOffset = 0;
    long long payloadChannelCount = 0;
};

// What a sender passes to build a packet; the packet normalises it.
struct NativeAudioPacketInit {
    uint32_t streamID = 0;
    uint32_t sequenceNumber = 0;
    double timestamp = 0;
    Codec codec = Codec::pcm;
    long long sampleRate = 0;
    uint16_t frameCount = 0;
    long long frameOffset = 0;
    std::optional<long long> payloadFrameCount;  // none: the rest of the block
    long long channelOffset = 0;
    long long payloadChannelCount = 0;
    std::span<const float> audioSamples;  // channel after channel
    // Used as it is (no copy) when its count is exactly channels × frames;
    // the packet then shares it, so the sender leaves it unchanged.
    std::shared_ptr<NativeAudioSampleBuffer> audioSampleBuffer;
    std::vector<ByteRange> opusBlobRanges;  // one per carried channel, into opusPayloadData
    SharedBytes opusPayloadData;
    bool voiceMode = false;
    bool fecMode = false;
    bool sampleRateMismatch = false;
    std::optional<ChannelActivityMask> activityOverride;
};

// The payload of an audio link packet: a 32-byte little-endian header and
// the audio of a block of channels and frames, as samples (pcm, voice:
// float; pcm16; pcm24) or as one Opus packet per channel. A value that may
// cross threads; the sample buffer and the Opus data are shared, not copied.
// Always consistent: 0 <= channelOffset <= 127, channels <= 128 - offset,
// frame offset and count within frameCount, exactly channels × frames
// samples for the PCM codecs, and for Opus either one range per carried
// channel inside the data or no ranges and no data.
class NativeAudioPacket {
public:
    static constexpr int channelCount = 128;
    static constexpr size_t headerBytes = 32;
    static constexpr std::array<uint8_t, headerBytes> zeroHeader{};
    static constexpr uint8_t version = 1;
    // Longest Opus packet one length field can state.
    static constexpr size_t maxOpusBlobBytes = 65'535;

    NativeAudioPacket() : NativeAudioPacket(NativeAudioPacketInit{}) {}
    explicit NativeAudioPacket(NativeAudioPacketInit init);

    uint32_t streamID() const noexcept { return streamID_; }
    uint32_t sequenceNumber() const noexcept { return sequenceNumber_; }
    double timestamp() const noexcept { return timestamp_; }
    Codec codec() const noexcept { return codec_; }
    long long sampleRate() const noexcept { return sampleRate_; }
    uint16_t frameCount() const noexcept { return frameCount_; }
    int frameOffset() const noexcept { return frameOffset_; }
    int payloadFrameCount() const noexcept { return payloadFrameCount_; }
    int channelOffset() const noexcept { return channelOffset_; }
    int payloadChannelCount() const noexcept { return payloadChannelCount_; }
    // Sample of carried channel c at frame f: index c × payloadFrameCount + f.
    const NativeAudioSamples& audioSamples() const noexcept { return audioSamples_; }
    const std::vector<ByteRange>& opusBlobRanges() const noexcept { return opusBlobRanges_; }
    const SharedBytes& opusPayloadData() const noexcept { return opusPayloadData_; }
    bool voiceMode() const noexcept { return voiceMode_; }
    bool fecMode() const noexcept { return fecMode_; }
    bool sampleRateMismatch() const noexcept { return sampleRateMismatch_; }
    const std::optional<ChannelActivityMask>& activityOverride() const noexcept { return activityOverride_; }

    // The header's status bits carry these three; the receive path sets them.
    void setModes(bool voiceMode, bool fecMode, bool sampleRateMismatch) noexcept;

    size_t encodedByteCount() const noexcept;
    std::vector<uint8_t> encode() const;
    // Appends the payload to `buffer` (header and audio data).
    void appendEncoded(std::vector<uint8_t>& buffer) const;
    // Appends 32 zero bytes and returns where they start.
    static size_t reserveHeader(std::vector<uint8_t>& buffer);
    // Writes a payload header over 32 bytes at `offset`; does nothing for a
    // negative offset or a buffer shorter than offset + 32.
    static void writeHeader(const NativeAudioHeaderFields& fields, long long offset,
                            std::vector<uint8_t>& buffer) noexcept;

    // Length of carried channel i's Opus packet; 0 outside the ranges.
    size_t opusBlobLength(long long i) const noexcept;
    // Channel i's Opus packet bytes, pointing into opusPayloadData (valid
    // while this packet or another holder of the data lives); none outside
    // the ranges or without data.
    std::optional<std::span<const uint8_t>> opusBlob(long long i) const noexcept;

    // The channels (1-based, 1 to 128) that carry audio, or the override.
    ChannelActivityMask activityMask() const noexcept;

    // Parses bytes [range.begin, range.end) of a received datagram. Opus
    // packets stay in `datagram` (their ranges are positions in it). None for
    // every malformed payload.
    static std::optional<NativeAudioPacket> decode(const SharedBytes& datagram, ByteRange payloadRange);
    static std::optional<NativeAudioPacket> decode(const SharedBytes& payload);

    friend bool operator==(const NativeAudioPacket& a, const NativeAudioPacket& b) noexcept;

private:
    uint32_t streamID_ = 0;
    uint32_t sequenceNumber_ = 0;
    double timestamp_ = 0;
    Codec codec_ = Codec::pcm;
    long long sampleRate_ = 0;
    uint16_t frameCount_ = 0;
    int frameOffset_ = 0;
    int payloadFrameCount_ = 0;
    int channelOffset_ = 0;
    int payloadChannelCount_ = 0;
    NativeAudioSamples audioSamples_;
    std::vector<ByteRange> opusBlobRanges_;
    SharedBytes opusPayloadData_;
    bool voiceMode_ = false;
    bool fecMode_ = false;
    bool sampleRateMismatch_ = false;
    std::optional<ChannelActivityMask> activityOverride_;
};

}  // namespace rudodivo::link
