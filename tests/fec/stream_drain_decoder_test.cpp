/*
 * Tests the step from received voice packets to decoded frames in sequence order, including what
 * happens to missing ones. Packets go into a group assembler; drain() delivers what is ready up to
 * the first gap, and flushExpired() settles gaps against a playout position. A missing frame is
 * rebuilt from later data, guessed, or skipped, and the tests read the outcome from the recorded
 * deliveries and the counters. The packets come from a real Opus encoder, so repairs use genuine
 * in-band copies.
 */
#include "fec/stream_drain_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codec/opus_capabilities.h"
#include "codec/opus_encoder.h"
#include "fec/fec_group_encoder.h"
#include "support/speech_like_signal.h"

namespace rudodivo {
namespace {

constexpr int32_t sampleRateHz = 48000;
// At 48 kHz this is 20 ms; positions and deadlines below are counted in these samples.
constexpr int32_t frameLength = 960;
constexpr int32_t maxPacket = 1500;

using Bytes = std::vector<uint8_t>;

struct Delivery {
    uint64_t sequence;
    bool keyed;
    FrameQuality quality;
    std::vector<float> frame;
};

// Real voice packets (SILK with in-band FEC) for sequences 0 .. count-1.
std::vector<Bytes> voicePackets(size_t count)
{
    OpusEncoder encoder(sampleRateHz, 1, OpusApplication::voip);
    encoder.setBitrate(16000);
    encoder.setSignal(true);
    encoder.setInbandFEC(true);
    // Opus writes in-band copies only when it expects loss; at 0 percent the packets would carry
    // nothing to rebuild a frame from.
    encoder.setExpectedPacketLossPerc(25);
    const std::vector<float> pcm = testing::speechLikeSignal(count * frameLength);
    std::vector<Bytes> packets;
    std::array<uint8_t, maxPacket> buffer{};
    // One encoder takes the frames in order, because each packet depends on the state left by the
    // earlier ones and its in-band copy describes the frame before it.
    for (size_t i = 0; i < count; ++i) {
        const int32_t bytes = encoder.encode(pcm.data() + i * frameLength, frameLength, buffer.data(), maxPacket);
        packets.emplace_back(buffer.begin(), buffer.begin() + bytes);
    }
    return packets;
}

const std::vector<Bytes>& packets()
{
    // Encoded once, at the first call, and shared by the tests. Sequence numbers index this vector
    // unchecked, so they must stay below 80.
    static const std::vector<Bytes> all = voicePackets(80);
    return all;
}

class DrainDecoderTest : public ::testing::Test {
protected:
    void make(bool lbrrCapable = true, bool deepRedundancy = true)
    {
        // Tests call this before touching drain, which is empty until then. The decoder keeps
        // working on the fixture's assembler, so packets noted later still reach it.
        drain.emplace(OpusDecoder(sampleRateHz, 1), assembler, frameLength, lbrrCapable, deepRedundancy);
    }

    void receive(uint64_t sequence, bool keyed = false, bool streamStart = false)
    {
        assembler.noteReceived(sequence, packets()[sequence], keyed, streamStart);
    }

    StreamDrainDecoder::Deliver recorder()
    {
        return [this](std::span<const float> frame, uint64_t sequence, bool keyed, FrameQuality quality) {
            // A fatal check leaves only this lambda: a frame of the wrong size fails the test and
            // is missing from the record, while the drain carries on.
            ASSERT_EQ(frame.size(), static_cast<size_t>(frameLength));
            // The samples are copied so that tests can compare them after the drain call has
            // returned.
            delivered.push_back({sequence, keyed, quality, {frame.begin(), frame.end()}});
        };
    }

    std::vector<uint64_t> sequences() const
    {
        // Kept in order of delivery, unsorted, so comparing with an expected list also catches
        // swapped and repeated frames.
        std::vector<uint64_t> out;
        for (const Delivery& d : delivered)
            out.push_back(d.sequence);
        return out;
    }

    const Delivery& at(uint64_t sequence) const
    {
        for (const Delivery& d : delivered) {
            if (d.sequence == sequence)
                return d;
        }
        // GoogleTest reports the exception as a failure of the running test, so a missing frame
        // cannot pass unnoticed.
        throw std::out_of_range("not delivered");
    }

    static int64_t position(uint64_t sequence, int64_t minus)
    {
        // The playout position that lies minus samples before the frame starts: position(42, 3000)
        // = 40320 - 3000 = 37320. The cast to a signed type comes first because the result may be
        // negative.
        return static_cast<int64_t>(sequence) * frameLength - minus;
    }

    // Declared before drain, so it is destroyed after the decoder that reads from it.
    FECGroupAssembler assembler{PacketType::audioFrame};
    std::optional<StreamDrainDecoder> drain;
    std::vector<Delivery> delivered;
};

TEST_F(DrainDecoderTest, EmptyWindowDeliversNothing)
{
    make();
    drain->drain(recorder());
    // Even a position far ahead must not invent frames before a first packet has set the starting
    // sequence.
    drain->flushExpired(1'000'000, recorder());
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(drain->nextSequence(), std::nullopt);
}

TEST_F(DrainDecoderTest, WorkedScenarioWaitsThenRepairsFromTheNextPacket)
{
    make();
    receive(40);
    receive(41);
    receive(43, true);
    drain->drain(recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41}));
    EXPECT_EQ(at(40).quality, FrameQuality::stream);
    EXPECT_EQ(drain->nextSequence(), 42u);

    // 3000 samples of lead is beyond the 2880-sample safety margin: wait.
    drain->flushExpired(position(42, 3000), recorder());
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(drain->nextSequence(), 42u);

    // Only 2000 samples are left, under the margin of 2880, so 42 is settled now; 43 was waiting
    // behind it and goes out in the same call.
    drain->flushExpired(position(42, 2000), recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41, 42, 43}));
    // Without deep redundancy in this libopus, the in-band copy in 43 serves;
    // either way the frame is rebuilt and takes 43's keyed flag.
    EXPECT_EQ(at(42).quality, FrameQuality::rebuilt);
    EXPECT_TRUE(at(42).keyed);
    EXPECT_EQ(at(43).quality, FrameQuality::stream);
    EXPECT_EQ(drain->fallbackFrames(), 1);
    EXPECT_EQ(drain->skippedFrames(), 0);
    EXPECT_EQ(drain->nextSequence(), 44u);
    if constexpr (!opusHasDeepRedundancy) {
        EXPECT_FALSE(drain->hasDeepRedundancy());
        EXPECT_EQ(drain->dredRecoveredFrames(), 0);
    }
}

TEST_F(DrainDecoderTest, FrameFarBehindTheNewestIsSettledAtOnce)
{
    make();
    receive(40);
    receive(41);
    receive(43);
    receive(58);
    // The lead of 100,000 samples would allow waiting, so only the distance to the newest packet
    // can settle 42: 58 - 42 = 16 is enough, while 44, at a distance of 14, stays open.
    drain->flushExpired(position(42, 100'000), recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41, 42, 43}));
    EXPECT_EQ(drain->nextSequence(), 44u);
}

TEST_F(DrainDecoderTest, GapOfNineIsSkipped)
{
    make();
    receive(40);
    receive(41);
    receive(51);
    // Frames 42 to 50 are nine in a row, one more than the next test fills. They are dropped
    // together and counted as skipped, not as fallback.
    drain->flushExpired(position(60, 0), recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41, 51}));
    EXPECT_EQ(drain->skippedFrames(), 9);
    EXPECT_EQ(drain->fallbackFrames(), 0);
}

TEST_F(DrainDecoderTest, GapOfEightIsSettledFrameByFrameAsDeadlinesCome)
{
    make();
    receive(40);
    receive(41);
    receive(50);
    drain->drain(recorder());
    // The playout consumes frame by frame; each missing frame is settled when
    // less than three frames of lead remain.
    for (uint64_t consumed = 38; consumed <= 48; ++consumed) {
        // At consumed = 39 the lead of frame 42 is exactly 3 × 960 = 2880 samples and it still
        // waits; at 40 the lead is 1920 and it is settled.
        drain->flushExpired(position(consumed, 0), recorder());
        // Settled through consumed + 2; once 49 is settled, 50 follows at once.
        const uint64_t firstOpen = std::max<uint64_t>(42, consumed + 3);
        // At consumed = 47 the formula gives 50, meaning 49 is settled; 50 has already arrived, so
        // the next sequence is 51.
        ASSERT_EQ(drain->nextSequence(), firstOpen < 50 ? firstOpen : 51) << "consumed " << consumed;
    }
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}));
    // All packets received here are unkeyed, so a guessed frame counts as keyed by itself; a
    // rebuilt one takes the flag of its source.
    for (uint64_t s = 42; s < 49; ++s) {
        EXPECT_EQ(at(s).quality, FrameQuality::guess) << s;
        EXPECT_TRUE(at(s).keyed) << s;
    }
    // Only the frame right before 50 has an in-band copy to draw on.
    EXPECT_EQ(at(49).quality, FrameQuality::rebuilt);
    EXPECT_EQ(drain->fallbackFrames(), 8);
    EXPECT_EQ(drain->skippedFrames(), 0);
}

TEST_F(DrainDecoderTest, WithoutInbandRepairAMissingFrameIsConcealed)
{
    // Packet 42 still carries its in-band copy of 41, but with both repair methods switched off it
    // must not be used.
    make(false, false);
    receive(40);
    receive(42);
    drain->flushExpired(position(41, 0), recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41, 42}));
    EXPECT_EQ(at(41).quality, FrameQuality::guess);
    EXPECT_TRUE(at(41).keyed);
}

TEST_F(DrainDecoderTest, StreamStartResetsAndIsNeverARepairSource)
{
    make();
    std::vector<uint64_t> starts;
    // Set after make(), since the callback belongs to the decoder built there.
    drain->onStreamStart = [&](uint64_t s) { starts.push_back(s); };
    receive(10, false, true);
    receive(12, true, true);
    drain->flushExpired(position(11, 0), recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{10, 11, 12}));
    EXPECT_EQ(starts, (std::vector<uint64_t>{10, 12}));
    // Packet 12 begins a new stream, so what it carries about an earlier frame does not describe
    // 11, and 11 is guessed.
    EXPECT_EQ(at(11).quality, FrameQuality::guess);
}

TEST_F(DrainDecoderTest, LatePacketBelowTheNextSequenceIsNeverDelivered)
{
    make();
    receive(40);
    receive(42);
    drain->flushExpired(position(41, 0), recorder());
    ASSERT_EQ(drain->nextSequence(), 43u);
    // The real packet arrives after 41 was rebuilt from 42. Settling is final: playing it now
    // would repeat a frame and break the order.
    receive(41);
    drain->drain(recorder());
    drain->flushExpired(position(60, 0), recorder());
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 41, 42}));
    EXPECT_EQ(at(41).quality, FrameQuality::rebuilt);
}

TEST_F(DrainDecoderTest, UndecodablePacketIsPassedOver)
{
    make();
    receive(40);
    // The low two bits of the first byte are 3, which in Opus means that the second byte holds the
    // frame count.
    const Bytes invalid{0x03, 0x00};  // announces zero frames
    assembler.noteReceived(41, invalid, false, false);
    receive(42);
    drain->drain(recorder());
    // The packet did arrive, so 41 is no gap to wait for or fill: drain() alone moves past it,
    // without a deadline.
    EXPECT_EQ(sequences(), (std::vector<uint64_t>{40, 42}));
    EXPECT_EQ(drain->nextSequence(), 43u);
}

// The whole receive path on a real stream: packets arrive one per frame with
// one lost, the playout consumes three frames behind, and every frame comes
// out once, in order; the lost one rebuilt from its successor.
TEST_F(DrainDecoderTest, RealStreamWithOneDropDeliversTheLostFrameRebuilt)
{
    make();
    constexpr uint64_t lostCount = 19;
    constexpr uint64_t itemCount = 40;
    for (uint64_t s = 0; s < itemCount; ++s) {
        if (s != lostCount)
            receive(s);
        drain->drain(recorder());
        // Below 3 the unsigned subtraction would wrap. At s = 19 the lost frame has a lead of
        // exactly three frames and waits; at s = 20 its successor is in and the lead is two, so it
        // is rebuilt.
        if (s >= 3)
            drain->flushExpired(position(s - 3, 0), recorder());
    }
    drain->flushExpired(position(itemCount, 0), recorder());
    std::vector<uint64_t> expected;
    for (uint64_t s = 0; s < itemCount; ++s)
        expected.push_back(s);
    ASSERT_EQ(sequences(), expected);
    for (const Delivery& d : delivered) {
        EXPECT_EQ(d.quality, d.sequence == lostCount ? FrameQuality::rebuilt : FrameQuality::stream) << d.sequence;
    }

    // The same stream decoded without loss, for comparison.
    OpusDecoder clean(sampleRateHz, 1);
    std::vector<float> reference(frameLength);
    // Decoding depends on all earlier packets, so the reference starts at 0; the buffer is
    // overwritten each time and ends up holding the lost frame.
    for (uint64_t s = 0; s <= lostCount; ++s) {
        ASSERT_EQ(clean.decode(packets()[s].data(), static_cast<int32_t>(packets()[s].size()), reference.data(),
                               frameLength, false),
                  frameLength);
    }
    // The in-band copy is coded more coarsely than the frame itself, so the match is close but not
    // exact.
    EXPECT_GT(testing::correlation(reference.data(), at(lostCount).frame.data(), frameLength), 0.95);
    EXPECT_EQ(drain->fallbackFrames(), 1);
}

// With group FEC in front, a lost packet is rebuilt byte for byte by the
// assembler and decodes as if it had arrived, provided the playout is deep
// enough for the group's parity to come in before the frame's deadline.
TEST_F(DrainDecoderTest, GroupFECRepairComesOutAsTheStreamItself)
{
    make();
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 4, 3);
    ASSERT_TRUE(encoder);
    constexpr uint64_t lostCount = 21;
    constexpr uint64_t playoutLag = 6;
    for (uint64_t s = 0; s < 32; ++s) {
        // The sender's encoder absorbs the lost packet too, or its parity could not restore it.
        const auto parity = encoder->absorb(s, packets()[s], false);
        if (s != lostCount)
            receive(s);
        for (const FECParityPayload& p : parity)
            assembler.ingest(p);
        drain->drain(recorder());
        // With a lag of 6, frame 21 is settled only at s = 25, and four consecutive packets that
        // include it are complete by 24. With a lag of 3 it would be settled at s = 22, possibly
        // before the parity.
        if (s >= playoutLag)
            drain->flushExpired(position(s - playoutLag, 0), recorder());
    }
    ASSERT_EQ(delivered.size(), 32u);
    EXPECT_EQ(at(lostCount).quality, FrameQuality::stream);
    EXPECT_EQ(drain->fallbackFrames(), 0);

    OpusDecoder clean(sampleRateHz, 1);
    std::vector<float> reference(frameLength);
    for (uint64_t s = 0; s <= lostCount; ++s) {
        clean.decode(packets()[s].data(), static_cast<int32_t>(packets()[s].size()), reference.data(), frameLength,
                     false);
    }
    // Exact equality is right here: the same bytes decoded in the same order leave both decoders
    // in the same state.
    EXPECT_EQ(reference, at(lostCount).frame);
}

}  // namespace
}  // namespace rudodivo
