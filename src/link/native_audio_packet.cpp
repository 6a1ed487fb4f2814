/*
 * Converts audio packets between their in-memory form and the wire form, a 32-byte little-endian
 * header followed by samples or by length-prefixed Opus blobs. decode checks the header and the
 * payload size, collects the fields in a NativeAudioPacketInit and passes it to the constructor,
 * which limits the values once more for callers that build packets directly. encode goes through
 * appendEncoded, which reserves a header, fills it with writeHeader and appends the payload. Opus
 * blobs are not copied on decoding: the packet keeps the shared datagram and byte ranges into it,
 * whereas other codecs are decoded into a float sample buffer.
 */
#include "link/native_audio_packet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "link/audio_sample_coding.h"
#include "link/little_endian.h"
#include "link/native_audio_sample_buffer_pool.h"

namespace rudodivo::link {
namespace {

// Byte offsets within the 32-byte payload header.
constexpr size_t codecOffset = 1;
constexpr size_t channelOffsetOffset = 2;
constexpr size_t streamOffset = 4;
constexpr size_t sequenceOffset = 8;
constexpr size_t timestampOffset = 12;
constexpr size_t frameCountOffset = 20;
constexpr size_t channelCountOffset = 22;
constexpr size_t sampleRateOffset = 24;
constexpr size_t frameOffsetOffset = 28;
constexpr size_t payloadFramesOffset = 30;

constexpr size_t opusLengthBytes = 2;
constexpr int lastChannelOffset = NativeAudioPacket::channelCount - 1;
// A channel counts as active once one sample's magnitude exceeds this.
constexpr float activityThreshold = 0.0001f;

// Reversed ranges are refused as well as those past the end, so opusBlob can later form its span
// without checking again. An empty list passes.
bool rangesFit(const std::vector<ByteRange>& ranges, const SharedBytes& data) noexcept
{
    return std::all_of(ranges.begin(), ranges.end(),
                       [&](const ByteRange& r) { return r.begin <= r.end && r.end <= data.size(); });
}

// Negative values become 0 and large ones the type's maximum: for uint16_t, 70000 becomes 65535
// instead of wrapping to 4464.
template <typename Integer>
Integer clampTo(long long value) noexcept
{
    return static_cast<Integer>(std::clamp<long long>(value, 0, std::numeric_limits<Integer>::max()));
}

// The values are matched by position, so their order here must follow the member order of
// NativeAudioHeaderFields.
NativeAudioHeaderFields headerFieldsOf(const NativeAudioPacket& packet) noexcept
{
    return {packet.streamID(),      packet.sequenceNumber(),     packet.timestamp(),   packet.codec(),
            packet.sampleRate(),    packet.frameCount(),         packet.frameOffset(), packet.payloadFrameCount(),
            packet.channelOffset(), packet.payloadChannelCount()};
}

// Walks one length-prefixed Opus packet per channel from `at` to exactly
// `end`; none when a length runs past the end or bytes are left over.
std::optional<std::vector<ByteRange>> opusRanges(std::span<const uint8_t> datagram, size_t at, size_t end, int channels)
{
    std::vector<ByteRange> ranges;
    ranges.reserve(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // The caller must pass `at` no greater than `end`. Each step then keeps it so, which stops
        // this unsigned subtraction from wrapping.
        if (end - at < opusLengthBytes)
            return std::nullopt;
        const size_t length = loadLittleEndian<uint16_t>(datagram.data() + at);
        at += opusLengthBytes;
        if (end - at < length)
            return std::nullopt;
        // Positions count from the start of the datagram, not of the payload, because the packet
        // keeps the whole datagram as its Opus data.
        ranges.push_back({at, at + length});
        at += length;
    }
    if (at != end)
        return std::nullopt;
    return ranges;
}

}  // namespace

NativeAudioPacket::NativeAudioPacket(NativeAudioPacketInit init)
    : streamID_(init.streamID),
      sequenceNumber_(init.sequenceNumber),
      timestamp_(init.timestamp),
      codec_(init.codec),
      sampleRate_(init.sampleRate),
      frameCount_(init.frameCount),
      voiceMode_(init.voiceMode),
      fecMode_(init.fecMode),
      sampleRateMismatch_(init.sampleRateMismatch),
      activityOverride_(init.activityOverride)
{
    const int frames = frameCount_;
    // The offset stays on an existing frame: with 120 frames an offset of 200 becomes 119, which
    // leaves one frame remaining. With fewer than two frames only 0 is possible.
    frameOffset_ = frames < 2 ? 0 : static_cast<int>(std::min<long long>(frames - 1, std::max(init.frameOffset, 0LL)));
    const int remaining = frames - frameOffset_;
    // A missing count means all frames after the offset; a given one is limited to them.
    payloadFrameCount_ =
        static_cast<int>(std::min<long long>(remaining, std::max(init.payloadFrameCount.value_or(remaining), 0LL)));
    channelOffset_ = static_cast<int>(std::clamp<long long>(init.channelOffset, 0, lastChannelOffset));
    // The carried channels must end within channelCount, so the limit depends on the channel
    // offset settled just above.
    payloadChannelCount_ =
        static_cast<int>(std::min<long long>(std::max(init.payloadChannelCount, 0LL), channelCount - channelOffset_));

    if (codec_ != Codec::opus) {
        const std::ptrdiff_t n = std::ptrdiff_t{payloadChannelCount_} * payloadFrameCount_;
        // A ready buffer is taken over only when it holds exactly one sample per carried channel
        // and frame. Otherwise the samples are taken from init.audioSamples for that same count n,
        // so the payload agrees with the header fields.
        if (init.audioSampleBuffer && init.audioSampleBuffer->count() == n)
            audioSamples_ = NativeAudioSamples(std::move(init.audioSampleBuffer));
        else
            audioSamples_ = NativeAudioSamples::copying(init.audioSamples, n);
        return;
    }
    // Ranges that are not one per carried channel, or that leave the data,
    // cannot be encoded; they are dropped rather than read out of bounds.
    if (init.opusPayloadData && init.opusBlobRanges.size() == static_cast<size_t>(payloadChannelCount_) &&
        rangesFit(init.opusBlobRanges, init.opusPayloadData)) {
        opusBlobRanges_ = std::move(init.opusBlobRanges);
        opusPayloadData_ = std::move(init.opusPayloadData);
    }
}

// These three flags have no place in the wire header. A decoded packet starts with the defaults of
// NativeAudioPacketInit until they are set here.
void NativeAudioPacket::setModes(bool voiceMode, bool fecMode, bool sampleRateMismatch) noexcept
{
    voiceMode_ = voiceMode;
    fecMode_ = fecMode;
    sampleRateMismatch_ = sampleRateMismatch;
}

size_t NativeAudioPacket::encodedByteCount() const noexcept
{
    if (codec_ != Codec::opus)
        return headerBytes + static_cast<size_t>(audioSamples_.count()) * bytesPerSample(codec_);
    // Each carried channel costs a length prefix even when its blob is missing, and blobs are cut
    // at maxOpusBlobBytes, both just as appendEncoded writes them.
    size_t bytes = headerBytes + opusLengthBytes * static_cast<size_t>(payloadChannelCount_);
    for (const auto& range : opusBlobRanges_)
        bytes += std::min(range.size(), maxOpusBlobBytes);
    return bytes;
}

std::vector<uint8_t> NativeAudioPacket::encode() const
{
    std::vector<uint8_t> out;
    out.reserve(encodedByteCount());
    appendEncoded(out);
    return out;
}

void NativeAudioPacket::appendEncoded(std::vector<uint8_t>& buffer) const
{
    // The buffer may already hold other bytes, so the header goes at its present end and nothing
    // before that is touched.
    const size_t start = reserveHeader(buffer);
    writeHeader(headerFieldsOf(*this), static_cast<long long>(start), buffer);
    if (codec_ != Codec::opus) {
        const auto samples = audioSamples_.samples();
        const size_t at = buffer.size();
        buffer.resize(at + samples.size() * bytesPerSample(codec_));
        encodeSamples(codec_, samples, buffer.data() + at);
        return;
    }
    for (int c = 0; c < payloadChannelCount_; ++c) {
        // A channel without a blob is written with length 0. The number of prefixes thus still
        // equals the channel count in the header, which opusRanges relies on when decoding.
        const auto blob = opusBlob(c).value_or(std::span<const uint8_t>{});
        const size_t length = std::min(blob.size(), maxOpusBlobBytes);
        const size_t at = buffer.size();
        buffer.resize(at + opusLengthBytes);
        storeLittleEndian<uint16_t>(buffer.data() + at, static_cast<uint16_t>(length));
        buffer.insert(buffer.end(), blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(length));
    }
}

// Returns an index rather than a pointer, since later appends can move the vector's storage.
size_t NativeAudioPacket::reserveHeader(std::vector<uint8_t>& buffer)
{
    const size_t start = buffer.size();
    buffer.insert(buffer.end(), zeroHeader.begin(), zeroHeader.end());
    return start;
}

void NativeAudioPacket::writeHeader(const NativeAudioHeaderFields& fields, long long offset,
                                    std::vector<uint8_t>& buffer) noexcept
{
    // The size is compared with headerBytes before the subtraction, which would wrap for a shorter
    // buffer. If the header does not fit at `offset`, nothing is written.
    if (offset < 0 || buffer.size() < headerBytes || static_cast<size_t>(offset) > buffer.size() - headerBytes)
        return;
    uint8_t* out = buffer.data() + offset;
    out[0] = version;
    out[codecOffset] = wireID(fields.codec);
    storeLittleEndian<uint16_t>(out + channelOffsetOffset, static_cast<uint16_t>(std::clamp<long long>(
                                                               fields.channelOffset, 0, lastChannelOffset)));
    storeLittleEndian<uint32_t>(out + streamOffset, fields.streamID);
    storeLittleEndian<uint32_t>(out + sequenceOffset, fields.sequenceNumber);
    // The timestamp travels as the bit pattern of the double, so it comes back from decode without
    // rounding.
    storeLittleEndian<uint64_t>(out + timestampOffset, std::bit_cast<uint64_t>(fields.timestamp));
    storeLittleEndian<uint16_t>(out + frameCountOffset, clampTo<uint16_t>(fields.frameCount));
    storeLittleEndian<uint16_t>(out + channelCountOffset, static_cast<uint16_t>(std::clamp<long long>(
                                                              fields.payloadChannelCount, 0, channelCount)));
    // The rate is written as at least 1, so zero and negative rates never reach the wire.
    storeLittleEndian<uint32_t>(out + sampleRateOffset, std::max<uint32_t>(clampTo<uint32_t>(fields.sampleRate), 1));
    storeLittleEndian<uint16_t>(out + frameOffsetOffset, clampTo<uint16_t>(fields.frameOffset));
    storeLittleEndian<uint16_t>(out + payloadFramesOffset, clampTo<uint16_t>(fields.payloadFrameCount));
}

size_t NativeAudioPacket::opusBlobLength(long long i) const noexcept
{
    if (i < 0 || static_cast<size_t>(i) >= opusBlobRanges_.size())
        return 0;
    return opusBlobRanges_[static_cast<size_t>(i)].size();
}

// None means that there is no such channel or no Opus data; a channel sent with length 0 gives an
// empty span instead. The span points into the shared data and is valid only while that data is
// held.
std::optional<std::span<const uint8_t>> NativeAudioPacket::opusBlob(long long i) const noexcept
{
    if (!opusPayloadData_ || i < 0 || static_cast<size_t>(i) >= opusBlobRanges_.size())
        return std::nullopt;
    const ByteRange range = opusBlobRanges_[static_cast<size_t>(i)];
    return opusPayloadData_.span().subspan(range.begin, range.size());
}

ChannelActivityMask NativeAudioPacket::activityMask() const noexcept
{
    // An override replaces the scan entirely, for Opus as well as for sample codecs.
    if (activityOverride_)
        return *activityOverride_;
    ChannelActivityMask mask;
    const bool scanSamples = codec_ != Codec::opus && payloadFrameCount_ >= 1 && payloadChannelCount_ >= 1;
    // The buffer is shared: scan no further than it holds, should its owner
    // have shortened it since.
    const auto samples = audioSamples_.samples();
    const auto frames = static_cast<size_t>(payloadFrameCount_);
    for (int c = 0; c < payloadChannelCount_; ++c) {
        bool active = false;
        if (scanSamples) {
            // Samples lie channel after channel, not interleaved: with 120 frames, channel 2
            // starts at index 240. A start past the end is pulled back to it and gives an empty,
            // inactive channel.
            const size_t begin = std::min(samples.size(), static_cast<size_t>(c) * frames);
            const auto channel = samples.subspan(begin, std::min(frames, samples.size() - begin));
            active =
                std::any_of(channel.begin(), channel.end(), [](float s) { return std::abs(s) > activityThreshold; });
        } else {
            // Opus is not decoded here; a channel that has any blob bytes counts as active. Sample
            // packets without frames also come this way and, having no ranges, are inactive.
            active = opusBlobLength(c) > 0;
        }
        // Mask positions start at 1 for the first channel of the whole set: with a channel offset
        // of 8, the first carried channel sets 9.
        if (active)
            mask.set(channelOffset_ + c + 1, true);
    }
    return mask;
}

std::optional<NativeAudioPacket> NativeAudioPacket::decode(const SharedBytes& payload)
{
    if (!payload)
        return std::nullopt;
    return decode(payload, {0, payload.size()});
}

std::optional<NativeAudioPacket> NativeAudioPacket::decode(const SharedBytes& datagram, ByteRange payloadRange)
{
    // The order matters: the range is shown to lie within the datagram and to hold a full header
    // before any header byte is read.
    if (!datagram || payloadRange.begin > payloadRange.end || payloadRange.end > datagram.size() ||
        payloadRange.size() < headerBytes)
        return std::nullopt;
    const uint8_t* in = datagram.data() + payloadRange.begin;
    const auto codec = codecFromWireID(in[codecOffset]);
    if (in[0] != version || !codec)
        return std::nullopt;
    NativeAudioPacketInit init;
    init.codec = *codec;
    init.channelOffset = loadLittleEndian<uint16_t>(in + channelOffsetOffset);
    init.payloadChannelCount = loadLittleEndian<uint16_t>(in + channelCountOffset);
    init.frameCount = loadLittleEndian<uint16_t>(in + frameCountOffset);
    init.frameOffset = loadLittleEndian<uint16_t>(in + frameOffsetOffset);
    init.payloadFrameCount = loadLittleEndian<uint16_t>(in + payloadFramesOffset);
    // Unlike the constructor, which would limit such values, decoding refuses a packet whose
    // channels or frames go past their totals. The fields are 16 bits wide on the wire, so the
    // sums cannot overflow.
    if (init.channelOffset + init.payloadChannelCount > channelCount ||
        init.frameOffset + *init.payloadFrameCount > init.frameCount)
        return std::nullopt;

    const size_t dataBegin = payloadRange.begin + headerBytes;
    if (*codec != Codec::opus) {
        const size_t n = static_cast<size_t>(init.payloadChannelCount * *init.payloadFrameCount);
        // The payload must match the header exactly: 2 channels of 120 frames at 2 bytes per
        // sample need 480 bytes, no more and no fewer. Checking this before taking a buffer keeps
        // its size bound to the data that really arrived.
        if (payloadRange.end - dataBegin != n * bytesPerSample(*codec))
            return std::nullopt;
        init.audioSampleBuffer = NativeAudioSampleBufferPool::shared().take(static_cast<std::ptrdiff_t>(n));
        decodeSamples(*codec, datagram.data() + dataBegin, init.audioSampleBuffer->mutableSamples());
    } else {
        auto ranges =
            opusRanges(datagram.span(), dataBegin, payloadRange.end, static_cast<int>(init.payloadChannelCount));
        if (!ranges)
            return std::nullopt;
        init.opusBlobRanges = std::move(*ranges);
        // Shares the complete datagram, as the ranges are positions within it.
        init.opusPayloadData = datagram;
    }
    init.streamID = loadLittleEndian<uint32_t>(in + streamOffset);
    init.sequenceNumber = loadLittleEndian<uint32_t>(in + sequenceOffset);
    init.timestamp = std::bit_cast<double>(loadLittleEndian<uint64_t>(in + timestampOffset));
    init.sampleRate = loadLittleEndian<uint32_t>(in + sampleRateOffset);
    return NativeAudioPacket(std::move(init));
}

bool operator==(const NativeAudioPacket& a, const NativeAudioPacket& b) noexcept
{
    const auto aData = a.opusPayloadData_.span();
    const auto bData = b.opusPayloadData_.span();
    // Packets that share their bytes skip the byte comparison. Otherwise the entire backing data
    // is compared, including any bytes outside the blob ranges.
    const bool sameOpusData = a.opusPayloadData_.sharesBytesWith(b.opusPayloadData_) ||
                              (a.opusPayloadData_ && b.opusPayloadData_ &&
                               std::equal(aData.begin(), aData.end(), bData.begin(), bData.end()));
    // Timestamps compare as floating-point numbers, so a packet whose timestamp is NaN is not
    // equal even to itself.
    return a.streamID_ == b.streamID_ && a.sequenceNumber_ == b.sequenceNumber_ && a.timestamp_ == b.timestamp_ &&
           a.codec_ == b.codec_ && a.sampleRate_ == b.sampleRate_ && a.frameCount_ == b.frameCount_ &&
           a.frameOffset_ == b.frameOffset_ && a.payloadFrameCount_ == b.payloadFrameCount_ &&
           a.channelOffset_ == b.channelOffset_ && a.payloadChannelCount_ == b.payloadChannelCount_ &&
           a.audioSamples_ == b.audioSamples_ && a.opusBlobRanges_ == b.opusBlobRanges_ && sameOpusData &&
           a.voiceMode_ == b.voiceMode_ && a.fecMode_ == b.fecMode_ && a.sampleRateMismatch_ == b.sampleRateMismatch_ &&
           a.activityOverride_ == b.activityOverride_;
}

}  // namespace rudodivo::link
