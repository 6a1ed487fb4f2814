/*
 * Checks how audio packets are built, written to bytes and read back for PCM, voice and Opus
 * payloads. A NativeAudioPacketInit goes into the constructor, which clamps or pads what does not
 * fit; encode() then writes a 32-byte header followed by samples or length-prefixed Opus blobs.
 * decode() is stricter and returns no packet when the fields and the length disagree. It takes
 * shared bytes because Opus blobs are not copied but point into the received buffer, which the
 * packet keeps alive.
 */
#include "link/native_audio_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/korvel_packet.h"

namespace rudodivo::link {
namespace {

// Moves the bytes into shared, read-only ownership, the form decode() and opusPayloadData take.
std::shared_ptr<const std::vector<uint8_t>> shared(std::vector<uint8_t> bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Header of a pcm16 payload: stream 0x01020304, sequence 7, timestamp 1.5,
// 4-frame block, 1 channel at offset 3, 48 kHz, frame offset 0, 4 frames.
const std::vector<uint8_t> pcm16HeaderBytes = {
    0x01, 0x04, 0x03, 0x00,                          // version, codec pcm16, channel offset 3
    0x04, 0x03, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00,  // stream, sequence
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // timestamp 1.5
    0x04, 0x00, 0x01, 0x00, 0x80, 0xBB, 0x00, 0x00,  // frame count, channel count, 48000
    0x00, 0x00, 0x04, 0x00,                          // frame offset, payload frames
};

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The init holds a span and does not own the samples, so the caller's vector has to live until the
// packet has been constructed from it. payloadFrameCount is left at its default, which stands for
// the whole block when frameOffset is 0.
NativeAudioPacketInit pcmInit(Codec codec, int channels, uint16_t frames, std::span<const float> samples)
{
    NativeAudioPacketInit init;
    init.streamID = 9;
    init.sequenceNumber = 11;
    init.timestamp = 0.25;
    init.codec = codec;
    init.sampleRate = 48000;
    init.frameCount = frames;
    init.payloadChannelCount = channels;
    init.audioSamples = samples;
    return init;
}

TEST(NativeAudioPacketTest, Pcm16EncodesHeaderAndRoundedClampedSamples)
{
    const std::vector<float> samples = {1.5f, -1.5f, 0.5f, -0.5f};
    NativeAudioPacketInit init = pcmInit(Codec::pcm16, 1, 4, samples);
    init.streamID = 0x01020304;
    init.sequenceNumber = 7;
    init.timestamp = 1.5;
    init.channelOffset = 3;
    const NativeAudioPacket packet(init);
    // Samples are clamped to -1..1, then scaled by 32767. 1.5 becomes 32767 (FF 7F), -1.5 becomes
    // -32767 (01 80), and 0.5 gives 16383.5, which rounds away from zero to 16384 (00 40).
    const auto expected = concat(pcm16HeaderBytes, {0xFF, 0x7F, 0x01, 0x80, 0x00, 0x40, 0x00, 0xC0});
    EXPECT_EQ(packet.encode(), expected);
    EXPECT_EQ(packet.encodedByteCount(), 40u);
}

TEST(NativeAudioPacketTest, Pcm16MinimumReadsAsMinusOne)
{
    // The encoder stops at -32767, but another sender may use -32768 (00 80). Divided by 32767
    // that falls slightly below -1, so decoding has to clamp it; the first two samples therefore
    // read the same.
    auto bytes = concat(pcm16HeaderBytes, {0x00, 0x80, 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00});
    const auto packet = NativeAudioPacket::decode(shared(bytes));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->audioSamples().toArray(), (std::vector<float>{-1.0f, -1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(packet->channelOffset(), 3);
    EXPECT_EQ(packet->streamID(), 0x01020304u);
    EXPECT_EQ(packet->timestamp(), 1.5);
    EXPECT_EQ(packet->sampleRate(), 48000);
}

TEST(NativeAudioPacketTest, Pcm24WritesThreeBytesLeastSignificantFirst)
{
    const std::vector<float> samples = {-1.0f, 1.0f, 0.5f, -0.5f};
    const NativeAudioPacket packet(pcmInit(Codec::pcm24, 1, 4, samples));
    const auto bytes = packet.encode();
    ASSERT_EQ(bytes.size(), 32u + 12u);
    // Full scale is not symmetric here: -1.0 is written as -8388608 (00 00 80) and 1.0 as 8388607
    // (FF FF 7F). In pcm16 the low end is -32767 instead.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.end()),
              (std::vector<uint8_t>{0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}));
    const auto decoded = NativeAudioPacket::decode(shared(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->audioSamples()[0], -1.0f);  // -8388608 / 8388607 raised to -1
    EXPECT_EQ(decoded->audioSamples()[1], 1.0f);
}

TEST(NativeAudioPacketTest, NaNSamplesAreWrittenAsSilence)
{
    // NaN passes through an ordinary clamp because every ordered comparison with it is false, and
    // converting it to an integer is undefined in C++. It therefore needs its own case before
    // quantising.
    const std::vector<float> samples = {NAN, NAN};
    for (const Codec codec : {Codec::pcm16, Codec::pcm24}) {
        const auto bytes = NativeAudioPacket(pcmInit(codec, 1, 2, samples)).encode();
        EXPECT_TRUE(std::all_of(bytes.begin() + 32, bytes.end(), [](uint8_t b) { return b == 0; }));
    }
}

// Payload of `frames` pcm16 frames of one channel, header fields patched.
std::vector<uint8_t> pcm16Payload(uint16_t channelOffset, uint16_t channels, uint16_t frameCount, uint16_t frameOffset,
                                  uint16_t payloadFrames)
{
    // Only the low byte of each field is patched and the high bytes stay 0, so the arguments must
    // be below 256.
    auto bytes = pcm16HeaderBytes;
    bytes[2] = static_cast<uint8_t>(channelOffset);
    bytes[20] = static_cast<uint8_t>(frameCount);
    bytes[22] = static_cast<uint8_t>(channels);
    bytes[28] = static_cast<uint8_t>(frameOffset);
    bytes[30] = static_cast<uint8_t>(payloadFrames);
    // Growing the 32 header bytes adds zeroed samples, 2 bytes for each channel and frame, which
    // gives the exact length decode() expects. A case thus fails for its patched field and not for
    // its size.
    bytes.resize(32 + size_t{2} * channels * payloadFrames);
    return bytes;
}

TEST(NativeAudioPacketTest, MalformedPayloadsAreRefused)
{
    const auto good = pcm16Payload(3, 1, 4, 0, 4);
    ASSERT_TRUE(NativeAudioPacket::decode(shared(good)));
    auto oneMore = good;
    oneMore.push_back(0);
    const std::vector<uint8_t> oneLess(good.begin(), good.end() - 1);
    auto version2 = good;
    version2[0] = 2;
    auto codec0 = good;
    codec0[1] = 0;
    auto codec6 = good;
    codec6[1] = 6;
    // The payload length must match the header exactly, so one byte more is refused just like one
    // byte less. The last two cases are a header cut to 31 bytes and an empty buffer.
    const std::vector<std::vector<uint8_t>> cases = {
        oneMore,
        oneLess,
        version2,
        codec0,
        codec6,
        pcm16Payload(100, 29, 1, 0, 1),  // channels 100 + 29 > 128
        pcm16Payload(0, 1, 20, 10, 11),  // frames 10 + 11 > 20
        std::vector<uint8_t>(good.begin(), good.begin() + 31),
        {},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_FALSE(NativeAudioPacket::decode(shared(cases[i]))) << "case " << i;
    // Both limits are inclusive: 100 + 28 channels reach exactly 128, and 10 + 10 frames exactly
    // fill the block of 20.
    EXPECT_TRUE(NativeAudioPacket::decode(shared(pcm16Payload(100, 28, 1, 0, 1))));
    EXPECT_TRUE(NativeAudioPacket::decode(shared(pcm16Payload(0, 1, 20, 10, 10))));
    EXPECT_FALSE(NativeAudioPacket::decode(SharedBytes{}));
}

TEST(NativeAudioPacketTest, PayloadRangeOutsideTheBufferIsRefused)
{
    const auto datagram = shared(pcm16Payload(0, 1, 4, 0, 4));
    // The first range has the right length but ends one byte past the buffer. The second is
    // reversed, where an unsigned 5 - 10 would wrap to a huge length, so the order must be checked
    // before subtracting.
    EXPECT_FALSE(NativeAudioPacket::decode(datagram, {1, datagram->size() + 1}));
    EXPECT_FALSE(NativeAudioPacket::decode(datagram, {10, 5}));
    EXPECT_TRUE(NativeAudioPacket::decode(datagram, {0, datagram->size()}));
}

// An Opus payload of two channels, blobs "abc" and empty, after a link header.
std::vector<uint8_t> opusDatagram(std::vector<uint8_t> tail = {})
{
    // Each blob follows a 2-byte length, so the payload is 32 + 2 + 3 + 2 + 0 = 39 bytes. Any
    // `tail` bytes come after the last blob, where the header and lengths do not account for them.
    std::vector<uint8_t> payload = {
        0x01, 0x03, 0x05, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // timestamp
        0xE0, 0x01, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x01,  // 480 frames, 2 channels
        0x03, 0x00, 'a',  'b',  'c',  0x00, 0x00,
    };
    payload.insert(payload.end(), tail.begin(), tail.end());
    KorvelPacket link;
    link.packetType = KorvelPacketType::audio;
    link.payload = payload;
    return link.encode();
}

TEST(NativeAudioPacketTest, OpusBlobsPointIntoTheReceivedDatagram)
{
    const auto datagram = shared(opusDatagram());
    const auto view = KorvelPacket::decodeView(*datagram);
    ASSERT_TRUE(view);
    const auto packet = NativeAudioPacket::decode(datagram, {view->payloadBegin, view->payloadEnd});
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->opusPayloadData().sharesBytesWith(datagram));
    // Ranges count from the start of the datagram and not of the payload. With 36 link bytes in
    // front, \"abc\" lies at payload bytes 34 to 37, and the empty second blob begins and ends at
    // 39, just after its length field.
    ASSERT_EQ(packet->opusBlobRanges(), (std::vector<ByteRange>{{36 + 34, 36 + 37}, {36 + 39, 36 + 39}}));
    const auto blob = packet->opusBlob(0);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->data(), datagram->data() + 36 + 34);  // no copy: the datagram's own bytes
    EXPECT_EQ(std::string(blob->begin(), blob->end()), "abc");
    EXPECT_EQ(packet->opusBlobLength(1), 0u);
    // Channel 2 does not exist, yet its length reads as 0, the same as for the empty blob of
    // channel 1. Only opusBlob() tells a missing channel apart, by returning no value.
    EXPECT_EQ(packet->opusBlobLength(2), 0u);
    EXPECT_FALSE(packet->opusBlob(2));
    // Channels in the mask are numbered from 1, so index 0 at offset 5 is channel 6. For Opus a
    // channel counts as active when its blob has bytes, since there are no decoded samples to look
    // at.
    EXPECT_EQ(packet->activityMask(), (ChannelActivityMask{6}));  // offset 5, first channel only
    EXPECT_TRUE(packet->audioSamples().isEmpty());
    // Re-encoding gives the payload back.
    const auto payload = view->payloadIn(*datagram);
    EXPECT_EQ(packet->encode(), std::vector<uint8_t>(payload.begin(), payload.end()));
}

TEST(NativeAudioPacketTest, OpusBlobOverrunAndTrailingBytesAreRefused)
{
    auto overrun = opusDatagram();
    overrun[36 + 37] = 0x01;  // second blob claims one byte that is not there
    auto trailing = opusDatagram({0x00});
    for (auto datagram : {overrun, trailing}) {
        // Keep the link header's length consistent; the audio payload is what is wrong.
        const auto bytes = shared(datagram);
        // The range is given by hand and runs to the end of the buffer, so the link packet's own
        // decoding plays no part in the result.
        EXPECT_FALSE(NativeAudioPacket::decode(bytes, {36, bytes->size()}));
    }
}

TEST(NativeAudioPacketTest, InitialiserClampsOffsetsAndPadsSamples)
{
    NativeAudioPacketInit wide = pcmInit(Codec::pcm, 5, 2, std::vector<float>{});
    // The offset is limited first, to 127, and the channel count then gets what is left of 128. Of
    // the 5 channels asked for, 1 remains.
    wide.channelOffset = 200;
    const NativeAudioPacket clampedChannels(wide);
    EXPECT_EQ(clampedChannels.channelOffset(), 127);
    EXPECT_EQ(clampedChannels.payloadChannelCount(), 1);

    const std::vector<float> three = {0.1f, 0.2f, 0.3f};
    NativeAudioPacketInit single = pcmInit(Codec::pcm, 2, 1, three);
    // A block of one frame has 0 as its only valid offset, so 5 is pulled back to 0. One frame of
    // two channels needs two samples, and the third is dropped.
    single.frameOffset = 5;
    const NativeAudioPacket oneFrame(single);
    EXPECT_EQ(oneFrame.frameOffset(), 0);
    EXPECT_EQ(oneFrame.payloadFrameCount(), 1);
    EXPECT_EQ(oneFrame.audioSamples().toArray(), (std::vector<float>{0.1f, 0.2f}));

    const NativeAudioPacket padded(pcmInit(Codec::pcm, 2, 3, three));
    EXPECT_EQ(padded.audioSamples().toArray(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0, 0, 0}));

    NativeAudioPacketInit partial = pcmInit(Codec::pcm, 1, 20, three);
    partial.frameOffset = 18;
    // An offset of 18 in a block of 20 leaves room for 2 frames, so the 5 asked for are cut to 2.
    partial.payloadFrameCount = 5;
    const NativeAudioPacket tail(partial);
    EXPECT_EQ(tail.frameOffset(), 18);
    EXPECT_EQ(tail.payloadFrameCount(), 2);
}

TEST(NativeAudioPacketTest, EmptyPacketsEncodeOnlyWhatTheyCarry)
{
    // Four channels of no frames need no samples, so the 0.5 handed in is dropped and cannot mark
    // a channel as active.
    const NativeAudioPacket noFrames(pcmInit(Codec::pcm24, 4, 0, std::vector<float>{0.5f}));
    EXPECT_EQ(noFrames.encode().size(), 32u);
    EXPECT_TRUE(noFrames.activityMask().isSilent());
    NativeAudioPacketInit opus = pcmInit(Codec::opus, 2, 480, std::vector<float>{});
    const auto bytes = NativeAudioPacket(opus).encode();
    // Without blobs an Opus packet still writes a zero length for each channel, 32 + 2 * 2 = 36
    // bytes, because the reader expects one length per channel.
    EXPECT_EQ(bytes.size(), 36u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(NativeAudioPacketTest, OpusRangesThatDoNotFitAreDropped)
{
    NativeAudioPacketInit init = pcmInit(Codec::opus, 2, 480, std::vector<float>{});
    init.opusPayloadData = shared({1, 2, 3, 4});
    // The ranges are taken as a set: one that leaves the data, or a number of ranges other than
    // the channel count, discards them all, and the payload data goes too.
    init.opusBlobRanges = {{0, 2}, {2, 5}};  // the second leaves the data
    const NativeAudioPacket outside(init);
    EXPECT_TRUE(outside.opusBlobRanges().empty());
    EXPECT_FALSE(outside.opusPayloadData());
    init.opusBlobRanges = {{0, 2}};  // one range for two channels
    EXPECT_TRUE(NativeAudioPacket(init).opusBlobRanges().empty());
    init.opusBlobRanges = {{0, 2}, {2, 4}};
    EXPECT_EQ(NativeAudioPacket(init).opusBlobRanges().size(), 2u);
}

TEST(NativeAudioPacketTest, LongOpusBlobIsCutToTheLengthField)
{
    NativeAudioPacketInit init = pcmInit(Codec::opus, 1, 480, std::vector<float>{});
    init.opusPayloadData = shared(std::vector<uint8_t>(70'000, 0x5A));
    init.opusBlobRanges = {{0, 70'000}};
    const NativeAudioPacket packet(init);
    const auto bytes = packet.encode();
    // The 2-byte length field holds at most 65535, so the blob is cut to that. encodedByteCount()
    // has to apply the same cut, or a buffer sized from it would not match what encode() writes.
    EXPECT_EQ(bytes.size(), 32u + 2u + 65'535u);
    EXPECT_EQ(packet.encodedByteCount(), bytes.size());
    EXPECT_EQ(bytes[32], 0xFF);
    EXPECT_EQ(bytes[33], 0xFF);
}

TEST(NativeAudioPacketTest, ActivityThresholdIsExclusive)
{
    // Samples are stored one channel after another, not interleaved. The first three belong to
    // channel 65 and only reach the threshold of 0.0001 in size; the last three belong to channel
    // 66, where 0.00011 exceeds it.
    const std::vector<float> samples = {0.0001f, -0.0001f, 0.0f, 0.0f, 0.00011f, 0.0f};
    NativeAudioPacketInit init = pcmInit(Codec::pcm, 2, 3, samples);
    init.channelOffset = 64;
    EXPECT_EQ(NativeAudioPacket(init).activityMask(), (ChannelActivityMask{66}));
    // An override replaces the computed mask outright and is not limited to the packet's own
    // channels 65 and 66.
    init.activityOverride = ChannelActivityMask{1, 2};
    EXPECT_EQ(NativeAudioPacket(init).activityMask(), (ChannelActivityMask{1, 2}));
}

TEST(NativeAudioPacketTest, ABufferOfTheRightCountIsUsedWithoutCopy)
{
    // 2 channels * 3 frames need 6 samples. A buffer with exactly that count becomes the packet's
    // storage, so later writes through `buffer` would show up in the packet; with 5 samples the
    // packet gets storage of its own.
    auto buffer = std::make_shared<NativeAudioSampleBuffer>(6);
    NativeAudioPacketInit init = pcmInit(Codec::pcm, 2, 3, std::vector<float>{});
    init.audioSampleBuffer = buffer;
    EXPECT_EQ(NativeAudioPacket(init).audioSamples().storage(), buffer);
    init.audioSampleBuffer = std::make_shared<NativeAudioSampleBuffer>(5);
    const NativeAudioPacket replaced(init);
    EXPECT_NE(replaced.audioSamples().storage(), init.audioSampleBuffer);
    EXPECT_EQ(replaced.audioSamples().count(), 6);
}

TEST(NativeAudioPacketTest, WriteHeaderClampsAndRefusesBadOffsets)
{
    std::vector<uint8_t> buffer(10, 0xEE);
    // Appends 32 bytes and returns where they start, here 10. The space has to be reserved first,
    // because writeHeader() fills existing bytes and does not grow the buffer.
    EXPECT_EQ(NativeAudioPacket::reserveHeader(buffer), 10u);
    NativeAudioHeaderFields fields;
    fields.codec = Codec::pcm24;
    fields.sampleRate = 0;
    fields.frameCount = 70'000;
    fields.channelOffset = 300;
    fields.payloadChannelCount = -4;
    fields.frameOffset = -1;
    fields.payloadFrameCount = 65'536;
    const auto before = buffer;
    NativeAudioPacket::writeHeader(fields, -1, buffer);
    // The buffer now has 42 bytes, so a header at 11 would end at 43, one byte too far. Such a
    // call changes nothing.
    NativeAudioPacket::writeHeader(fields, 11, buffer);
    EXPECT_EQ(buffer, before);
    NativeAudioPacket::writeHeader(fields, 10, buffer);
    const std::vector<uint8_t> header(buffer.begin() + 10, buffer.end());
    // Fields are limited one by one to what the wire can hold: offset 300 becomes 127, channel
    // count -4 becomes 0, rate 0 becomes 1, and 70000 and 65536 frames both become 65535.
    const std::vector<uint8_t> expected = {
        0x01, 0x05, 0x7F, 0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    };
    EXPECT_EQ(header, expected);
}

TEST(NativeAudioPacketTest, RandomPacketsRoundTripInEveryCodec)
{
    std::mt19937 random(37);
    // The range goes beyond -1..1 so that the quantised codecs also have to clamp. The fixed seed
    // above makes a failing round repeat.
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    std::uniform_int_distribution<int> small(0, 12);
    for (int round = 0; round < 300; ++round) {
        const Codec codec = allCodecs[static_cast<size_t>(round) % allCodecs.size()];
        const int channels = small(random);
        const auto frames = static_cast<uint16_t>(small(random) * 20);
        std::vector<float> samples(static_cast<size_t>(channels) * frames);
        for (auto& s : samples)
            s = sample(random);
        NativeAudioPacketInit init = pcmInit(codec, channels, frames, samples);
        init.streamID = static_cast<uint32_t>(random());
        init.sequenceNumber = static_cast<uint32_t>(random());
        // Keeps offset plus channels within 128, so the constructor has no channel to cut. The
        // max() covers zero channels, where the offset still may not exceed 127.
        init.channelOffset = std::uniform_int_distribution<int>(0, 128 - std::max(channels, 1))(random);
        init.timestamp = sample(random) * 1000.0;
        if (codec == Codec::opus) {
            std::vector<uint8_t> data;
            for (int c = 0; c < channels; ++c) {
                const auto begin = data.size();
                data.resize(begin + static_cast<size_t>(small(random)), static_cast<uint8_t>(c));
                // Ranges are positions and not pointers, so they stay valid when `data`
                // reallocates while later blobs are added.
                init.opusBlobRanges.push_back({begin, data.size()});
            }
            init.opusPayloadData = shared(data);
        }
        const NativeAudioPacket packet(init);
        const auto bytes = packet.encode();
        ASSERT_EQ(bytes.size(), packet.encodedByteCount());
        const auto decoded = NativeAudioPacket::decode(shared(bytes));
        ASSERT_TRUE(decoded) << "round " << round;
        // Quantised codecs: encoding the decoded packet again gives the same bytes.
        EXPECT_EQ(decoded->encode(), bytes) << "round " << round;
        EXPECT_EQ(decoded->activityMask(), packet.activityMask()) << "round " << round;
        // These two codecs lose nothing on the wire, so the samples must come back equal. The
        // quantised ones can only be compared by encoding again, and Opus carries no samples.
        if (codec == Codec::pcm || codec == Codec::voice) {
            EXPECT_EQ(decoded->audioSamples(), packet.audioSamples());
        }
        // A packet whose ranges did not fit its clamped channel count carries
        // none and sends empty blobs.
        const std::span<const uint8_t> none;
        for (int c = 0; c < decoded->payloadChannelCount() && codec == Codec::opus; ++c) {
            EXPECT_TRUE(std::ranges::equal(decoded->opusBlob(c).value_or(none), packet.opusBlob(c).value_or(none)))
                << "round " << round << " channel " << c;
        }
    }
}

}  // namespace
}  // namespace rudodivo::link
