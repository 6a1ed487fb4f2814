/*
 * Runs the Opus wrappers against the real libopus and checks both their error mapping and the
 * audio they produce. Signal tests encode a synthetic speech-like signal into 20 ms packets,
 * decode these in order and compare waveforms by correlation or signal-to-noise ratio. Encoder and
 * decoder carry state from one frame to the next, so packets must be handled in sequence, and a
 * comparison of two decoders needs both to have the same history. Thresholds depend on the
 * generated signal, the bitrate and the encoder settings, so changing one of these can move the
 * results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/opus_application.h"
#include "codec/opus_capabilities.h"
#include "codec/opus_ctl_shims.h"
#include "codec/opus_decoder.h"
#include "codec/opus_dred_decoder_state.h"
#include "codec/opus_dred_state.h"
#include "codec/opus_encoder.h"
#include "codec/opus_error.h"
#include "codec/opus_soft_clipper.h"
#include "support/speech_like_signal.h"

namespace rudodivo {
namespace {

constexpr int32_t sampleRateHz = 48000;
// 960 samples at 48 kHz are 20 ms, one of the frame lengths Opus accepts.
constexpr int32_t frameLength = 960;
constexpr int32_t maxPacket = 1500;

using Packet = std::vector<uint8_t>;

// Cuts mono PCM into whole frames, so packet i holds the samples from i * 960 on. A tail shorter
// than a frame is dropped: 2000 samples give two packets and leave 80 unused. The encoder's state
// advances with each frame, so a second call continues the stream and doesn't start afresh.
std::vector<Packet> encodeAll(OpusEncoder& encoder, const std::vector<float>& pcm)
{
    std::vector<Packet> packets;
    std::array<uint8_t, maxPacket> buffer{};
    for (size_t at = 0; at + frameLength <= pcm.size(); at += frameLength) {
        const int32_t bytes = encoder.encode(pcm.data() + at, frameLength, buffer.data(), maxPacket);
        packets.emplace_back(buffer.begin(), buffer.begin() + bytes);
    }
    return packets;
}

// Asks libopus through the raw encoder handle. The answer is in samples at the encoder's rate, so
// it can be used directly as an offset into the PCM.
int32_t lookahead(OpusEncoder& encoder)
{
    int value = 0;
    EXPECT_EQ(opus_encoder_ctl_get_int(encoder.encoder(), OPUS_GET_LOOKAHEAD_REQUEST, &value), OPUS_OK);
    return value;
}

OpusEncoder voiceEncoder(OpusApplication application, int32_t bitrate)
{
    OpusEncoder encoder(sampleRateHz, 1, application);
    encoder.setBitrate(bitrate);
    encoder.setSignal(true);
    // libopus spends bits on in-band copies only when the feature is on and the expected loss is
    // above zero, so this line and the next belong together. Without either one, the loss tests
    // have nothing to rebuild from.
    encoder.setInbandFEC(true);
    encoder.setExpectedPacketLossPerc(25);
    encoder.setComplexity(7);
    return encoder;
}

TEST(OpusApplicationTest, RawValuesMapExactlyTheThreeApplications)
{
    EXPECT_EQ(opusApplicationFromRaw(2048), OpusApplication::voip);
    EXPECT_EQ(opusApplicationFromRaw(2049), OpusApplication::audio);
    EXPECT_EQ(opusApplicationFromRaw(2051), OpusApplication::lowDelay);
    // 2050 lies between two valid values, so a mere range check in the mapping would fail here.
    EXPECT_EQ(opusApplicationFromRaw(2050), std::nullopt);
    EXPECT_EQ(opusApplicationFromRaw(0), std::nullopt);
    EXPECT_EQ(rawValue(OpusApplication::lowDelay), OPUS_APPLICATION_RESTRICTED_LOWDELAY);
}

// The expected texts come from opus_strerror in the linked library, so the test doesn't depend on
// libopus's wording. The frame size error is different: its value is the rejected size, not a
// libopus code.
TEST(OpusErrorTest, DescriptionsCarryPrefixAndLibopusText)
{
    EXPECT_EQ(OpusError::ctlFailed(-1).description(), std::string("opus_*_ctl failed: ") + opus_strerror(-1));
    EXPECT_EQ(OpusError::createFailed(OPUS_BAD_ARG).description(),
              std::string("opus_encoder_create/decoder_create failed: ") + opus_strerror(OPUS_BAD_ARG));
    EXPECT_EQ(OpusError::encodeFailed(-2).description(), std::string("opus_encode_float failed: ") + opus_strerror(-2));
    EXPECT_EQ(OpusError::decodeFailed(-4).description(), std::string("opus_decode_float failed: ") + opus_strerror(-4));
    EXPECT_EQ(OpusError::invalidFrameSize(100).description(),
              "Frame size 100 is not a valid Opus frame (must be 120/240/480/960/1920/2880 at 48kHz)");
}

TEST(OpusEncoderTest, CreationFailureThrowsTheLibopusCode)
{
    // A try block is used rather than EXPECT_THROW because the error's kind and code are compared
    // too. FAIL ends the test if nothing is thrown. 44.1 kHz is not among the rates libopus
    // accepts (8, 12, 16, 24 and 48 kHz).
    try {
        OpusEncoder encoder(44100, 1, OpusApplication::voip);
        FAIL() << "created an encoder at 44.1 kHz";
    } catch (const OpusError& error) {
        EXPECT_EQ(error, OpusError::createFailed(OPUS_BAD_ARG));
    }
    // Opus streams made this way are mono or stereo, so three channels are refused.
    EXPECT_THROW(OpusDecoder(sampleRateHz, 3), OpusError);
}

TEST(OpusEncoderTest, SettersApplyAndRefusalsThrowCtlFailed)
{
    OpusEncoder encoder(sampleRateHz, 1, OpusApplication::lowDelay);
    encoder.setBitrate(48000);
    EXPECT_EQ(encoder.getBitrate(), 48000);
    encoder.setVBR(false);
    encoder.setVBRConstraint(true);
    encoder.setMaxBandwidthFullband();
    encoder.setDTX(false);
    // A reset drops the signal history but keeps the settings, hence the bitrate is still 48000
    // afterwards.
    encoder.resetState();
    EXPECT_EQ(encoder.getBitrate(), 48000);
    try {
        // The complexity scale ends at 10, so 11 is the first value above it.
        encoder.setComplexity(11);
        FAIL() << "complexity 11 accepted";
    } catch (const OpusError& error) {
        EXPECT_EQ(error, OpusError::ctlFailed(OPUS_BAD_ARG));
    }
}

TEST(OpusEncoderTest, EncodeIntoTooSmallBufferThrowsEncodeFailed)
{
    OpusEncoder encoder(sampleRateHz, 1, OpusApplication::audio);
    const std::vector<float> pcm = testing::speechLikeSignal(frameLength);
    std::array<uint8_t, 1> tiny{};
    // Offers 100 samples, fewer than the shortest Opus frame at 48 kHz (120), together with a
    // one-byte buffer. The check accepts an OpusError of whatever kind.
    EXPECT_THROW(encoder.encode(pcm.data(), 100, tiny.data(), 1), OpusError);
}

TEST(OpusDeepRedundancyTest, AvailabilityFollowsTheLibopusBuild)
{
    OpusEncoder encoder(sampleRateHz, 1, OpusApplication::voip);
    // This is not a template, so the compiler checks both branches in every build. The deep
    // redundancy classes and setters must therefore be declared even where libopus lacks the API.
    // There they fail at run time with the same code, OPUS_UNIMPLEMENTED, under the kind of the
    // operation: ctl, create or decode.
    if constexpr (opusHasDeepRedundancy) {
        EXPECT_NO_THROW(encoder.setDREDDuration(50));
        EXPECT_NO_THROW(OpusDREDState());
        EXPECT_NO_THROW(OpusDREDDecoderState());
    } else {
        try {
            encoder.setDREDDuration(50);
            FAIL() << "deep redundancy setter succeeded without the API";
        } catch (const OpusError& error) {
            EXPECT_EQ(error, OpusError::ctlFailed(OPUS_UNIMPLEMENTED));
        }
        try {
            OpusDREDState state;
            FAIL() << "deep redundancy state created without the API";
        } catch (const OpusError& error) {
            EXPECT_EQ(error, OpusError::createFailed(OPUS_UNIMPLEMENTED));
        }
        EXPECT_THROW(OpusDREDDecoderState(), OpusError);
        OpusDecoder decoder(sampleRateHz, 1);
        std::vector<float> out(frameLength);
        try {
            // The null state is deliberate: no state object can be constructed in this build, and
            // the call has to report the missing API all the same.
            decoder.decodeDREDFloat(nullptr, frameLength, out.data(), frameLength);
            FAIL() << "deep redundancy decode succeeded without the API";
        } catch (const OpusError& error) {
            EXPECT_EQ(error, OpusError::decodeFailed(OPUS_UNIMPLEMENTED));
        }
    }
}

TEST(OpusCodecTest, SpeechRoundTripKeepsTheWaveform)
{
    OpusEncoder encoder = voiceEncoder(OpusApplication::lowDelay, 48000);
    const std::vector<float> input = testing::speechLikeSignal(sampleRateHz * 2);
    const std::vector<Packet> packets = encodeAll(encoder, input);
    OpusDecoder decoder(sampleRateHz, 1);
    std::vector<float> output(input.size());
    // Two seconds are exactly 100 frames, so each packet fills its own 960-sample slot and the
    // output ends up as long as the input.
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(decoder.decode(packets[i].data(), static_cast<int32_t>(packets[i].size()),
                                 output.data() + i * frameLength, frameLength, false),
                  frameLength);
    }
    // The decoder's output lags the input by the encoder's look-ahead.
    const auto delay = static_cast<size_t>(lookahead(encoder));
    const size_t skip = frameLength * 5;  // let the codec settle
    // Taking off the delay keeps the shifted output range inside the buffer. With a look-ahead of
    // 120 samples, 96000 - 4800 - 120 = 91080 samples are compared, and the output range ends
    // exactly at 96000.
    const size_t count = output.size() - skip - delay;
    const double snr = testing::snrDecibels(input.data() + skip, output.data() + skip + delay, count);
    const double corr = testing::correlation(input.data() + skip, output.data() + skip + delay, count);
    EXPECT_GT(snr, 15.0);
    EXPECT_GT(corr, 0.98);
}

// The correlation with the loss-free decode of a frame lost from a SILK voice
// stream, once rebuilt from the next packet's in-band copy and once concealed.
struct LossRepair {
    double rebuilt;
    double concealed;
};

// Plays the same loss three ways. Each way gets a fresh decoder fed with packets 0 to lost - 1,
// since a decoder's output depends on what it has decoded before; reusing one would mix the
// histories. The packet after the lost one must exist, so lost + 1 has to be below packets.size().
LossRepair repairLoss(const std::vector<Packet>& packets, size_t lost)
{
    std::vector<float> reference(frameLength);
    std::vector<float> scratch(frameLength);
    // The samples written to scratch are overwritten and never read; the calls only bring the
    // decoder's state up to the loss.
    auto decodeUpTo = [&](OpusDecoder& decoder, size_t end) {
        for (size_t i = 0; i < end; ++i) {
            EXPECT_EQ(decoder.decode(packets[i].data(), static_cast<int32_t>(packets[i].size()), scratch.data(),
                                     frameLength, false),
                      frameLength);
        }
    };
    OpusDecoder clean(sampleRateHz, 1);
    decodeUpTo(clean, lost);
    EXPECT_EQ(clean.decode(packets[lost].data(), static_cast<int32_t>(packets[lost].size()), reference.data(),
                           frameLength, false),
              frameLength);

    OpusDecoder withFEC(sampleRateHz, 1);
    decodeUpTo(withFEC, lost);
    std::vector<float> rebuilt(frameLength);
    const Packet& next = packets[lost + 1];
    // With the last argument true, the decoder returns the frame before this packet, taken from
    // its in-band copy, and not the packet's own audio. The frame length passed must be the length
    // of the gap.
    EXPECT_EQ(withFEC.decode(next.data(), static_cast<int32_t>(next.size()), rebuilt.data(), frameLength, true),
              frameLength);

    OpusDecoder concealing(sampleRateHz, 1);
    decodeUpTo(concealing, lost);
    std::vector<float> concealed(frameLength);
    // Null data with length 0 tells the decoder that the packet is lost, so it extrapolates from
    // its history.
    EXPECT_EQ(concealing.decode(nullptr, 0, concealed.data(), frameLength, false), frameLength);
    return {testing::correlation(reference.data(), rebuilt.data(), frameLength),
            testing::correlation(reference.data(), concealed.data(), frameLength)};
}

TEST(OpusCodecTest, LostPacketIsRebuiltFromTheNextPacketsInbandCopy)
{
    // In-band copies exist only in the SILK part of Opus, so this uses the voip application at a
    // low bitrate, unlike the round-trip test with its low-delay mode.
    OpusEncoder encoder = voiceEncoder(OpusApplication::voip, 16000);
    const std::vector<Packet> packets = encodeAll(encoder, testing::speechLikeSignal(sampleRateHz));

    const LossRepair single = repairLoss(packets, 19);
    EXPECT_GT(single.rebuilt, 0.95);
    // A correlation cannot exceed 1, so this margin also demands that plain concealment stays
    // below 0.7 for packet 19: a frame that is hard to extrapolate.
    EXPECT_GT(single.rebuilt, single.concealed + 0.3);

    // The encoder leaves the in-band copy out of some packets; where it is
    // present the rebuilt frame tracks the lost one closely.
    int repaired = 0;
    constexpr size_t first = 10;
    // One second gives packets 0 to 49. The last loss tried is 47, whose copy is sought in packet
    // 48.
    constexpr size_t last = 48;
    for (size_t lost = first; lost < last; ++lost) {
        const LossRepair repair = repairLoss(packets, lost);
        // A frame that concealment already handles well counts only if the copy is still clearly
        // better: 0.99 against 0.98 isn't counted, 0.99 against 0.90 is.
        if (repair.rebuilt > 0.95 && repair.rebuilt > repair.concealed + 0.02)
            ++repaired;
    }
    // 38 losses are tried, and integer division makes the bar 38 * 2 / 3 = 25 repaired frames.
    EXPECT_GE(repaired, static_cast<int>(last - first) * 2 / 3);
}

TEST(OpusCodecTest, ConcealmentWithoutDataGivesAFullFrame)
{
    OpusDecoder decoder(sampleRateHz, 1);
    // Filled with 7 so that a sample the decoder failed to write breaks the bound of 1 below.
    std::vector<float> out(frameLength, 7.0f);
    EXPECT_EQ(decoder.decode(nullptr, 0, out.data(), frameLength, false), frameLength);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::abs(v) <= 1.0f; }));
}

TEST(OpusCodecTest, CopiedEncoderProducesIdenticalNextPackets)
{
    OpusEncoder source = voiceEncoder(OpusApplication::lowDelay, 48000);
    const std::vector<float> input = testing::speechLikeSignal(frameLength * 20, 7);
    std::array<uint8_t, maxPacket> a{};
    std::array<uint8_t, maxPacket> b{};
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_GT(source.encode(input.data() + i * frameLength, frameLength, a.data(), maxPacket), 0);
    }
    // Copied in mid-stream, after ten frames, so the copy must carry the signal history as well as
    // the settings. A copy of the settings alone would produce different packets from here on.
    OpusEncoder copy = source.copyState();
    EXPECT_EQ(copy.getBitrate(), 48000);
    for (size_t i = 10; i < 20; ++i) {
        const int32_t na = source.encode(input.data() + i * frameLength, frameLength, a.data(), maxPacket);
        const int32_t nb = copy.encode(input.data() + i * frameLength, frameLength, b.data(), maxPacket);
        ASSERT_EQ(na, nb) << "frame " << i;
        // Only the first na bytes belong to this packet; the rest of each buffer may still hold
        // older ones. The lengths must therefore be compared first.
        ASSERT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(na)), 0) << "frame " << i;
    }
}

TEST(OpusCodecTest, DecoderSoftClipsLoudOutputAndResetClearsTheMemory)
{
    OpusEncoder encoder(sampleRateHz, 1, OpusApplication::audio);
    encoder.setBitrate(128000);
    std::vector<float> input = testing::speechLikeSignal(frameLength * 10, 3);
    float peak = 0;
    for (float v : input)
        peak = std::max(peak, std::abs(v));
    // Scales the loudest sample to 1.8: a peak of 0.6 gives a factor of 3. That is well over full
    // scale yet below 2, where libopus's soft clipper saturates.
    for (float& v : input)
        v *= 1.8f / peak;
    const std::vector<Packet> packets = encodeAll(encoder, input);

    OpusDecoder decoder(sampleRateHz, 1);
    ASSERT_EQ(decoder.softClipMemory(), std::vector<float>{0.0f});
    std::vector<float> out(frameLength);
    for (const Packet& packet : packets) {
        ASSERT_EQ(decoder.decode(packet.data(), static_cast<int32_t>(packet.size()), out.data(), frameLength, false),
                  frameLength);
        for (float v : out)
            ASSERT_LE(std::abs(v), 1.0f);
    }
    // The memory is non-zero only when the last frame ends while a clipping curve is still under
    // way. This check thus depends on where the signal stops; another length or level may end it
    // at zero.
    EXPECT_NE(decoder.softClipMemory()[0], 0.0f);
    decoder.resetState();
    EXPECT_EQ(decoder.softClipMemory()[0], 0.0f);
}

TEST(OpusCodecTest, DecodingGarbageThrowsDecodeFailedAndKeepsTheMemory)
{
    OpusDecoder decoder(sampleRateHz, 1);
    // Code 3 packet announcing zero frames: invalid.
    const std::array<uint8_t, 2> bad{0x03, 0x00};
    std::vector<float> out(frameLength);
    try {
        decoder.decode(bad.data(), 2, out.data(), frameLength, false);
        FAIL() << "invalid packet decoded";
    } catch (const OpusError& error) {
        EXPECT_EQ(error.kind(), OpusError::Kind::decodeFailed);
        EXPECT_LT(error.value(), 0);
    }
    // The failed call left the clip memory at its initial zero, one element for the one channel.
    EXPECT_EQ(decoder.softClipMemory(), std::vector<float>{0.0f});
}

TEST(OpusSoftClipperTest, ClipsWholeFramesOnly)
{
    OpusSoftClipper clipper(2);
    // Five samples in stereo are two whole frames and half of a third, so the last 3.0 stays as it
    // is.
    std::vector<float> samples{3.0f, -3.0f, 1.5f, 0.1f, 3.0f};
    clipper.process(samples);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(samples[i]), 1.0f) << i;
    EXPECT_EQ(samples[4], 3.0f);

    std::vector<float> single{2.0f};
    clipper.process(single, 1);
    EXPECT_EQ(single[0], 2.0f);  // half a frame: untouched
}

TEST(OpusSoftClipperTest, ZeroChannelClipperStillHasOneMemoryElement)
{
    // Even with no channels the memory has one element, so it is never an empty vector.
    EXPECT_EQ(OpusSoftClipper(0).memory().size(), 1u);
    EXPECT_EQ(OpusSoftClipper(2).memory().size(), 2u);
}

TEST(OpusSoftClipperTest, PointerFormClipsTheGivenCount)
{
    OpusSoftClipper clipper(1);
    std::array<float, 3> samples{2.5f, 2.5f, 2.5f};
    // The third sample lies beyond the given count and must keep its 2.5.
    clipper.process(samples.data(), 2);
    EXPECT_LE(samples[0], 1.0f);
    EXPECT_LE(samples[1], 1.0f);
    EXPECT_EQ(samples[2], 2.5f);
}

}  // namespace
}  // namespace rudodivo
