// The console kit's downlink recorder: voice frames in sequence order
// decoded into one 48 kHz recording, gaps rebuilt or concealed, late frames
// dropped, and the WAV file it writes.

#include "console_kit/downlink_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "console_kit/console_voice.h"
#include "support/file_bytes.h"
#include "support/scratch_directory.h"

namespace rudodivo::testing {
namespace {

constexpr int toneFrames = 20;

// Opus frames of a 1 kHz tone at peak 0.5, as a console would encode them.
std::vector<std::vector<uint8_t>> toneFrameBytes()
{
    ConsoleVoice voice;
    const auto pcm = ConsoleVoice::tone(1000, 0.5f, toneFrames);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < toneFrames; ++i)
        frames.push_back(voice.encode(std::span(pcm).subspan(static_cast<size_t>(i) * 960, 960), true).opus);
    return frames;
}

ConsolePeer::Reply voiceReply(uint64_t sequence, const std::vector<uint8_t>& opus, PacketFlags flags = {})
{
    ConsolePeer::Reply reply;
    reply.header.packetTypeRaw = static_cast<uint8_t>(PacketType::audioFrame);
    reply.header.sequence = sequence;
    reply.header.flags = flags;
    reply.payload = opus;
    return reply;
}

TEST(DownlinkRecorder, GapsAreRebuiltOrConcealedAndLateFramesDropped)
{
    const auto frames = toneFrameBytes();
    DownlinkRecorder recorder;
    // Sequences 100..119 with 105 lost (rebuilt from 106's FEC copy), 110
    // and 111 lost (110 concealed, 111 rebuilt), 104 arriving again late.
    for (uint64_t i = 0; i < toneFrames; ++i) {
        if (i == 5 || i == 10 || i == 11)
            continue;
        EXPECT_TRUE(recorder.accept(voiceReply(100 + i, frames[i])));
        if (i == 6) {
            EXPECT_TRUE(recorder.accept(voiceReply(104, frames[4])));
        }
    }
    EXPECT_EQ(recorder.counts(),
              (DownlinkRecorder::Counts{.frames = 17, .recovered = 2, .concealed = 1, .late = 1, .undecodable = 0}));
    EXPECT_EQ(recorder.samples().size(), 20U * 960U);
    EXPECT_DOUBLE_EQ(recorder.seconds(), 0.4);
    // The tone comes through at about its level (0.5 / sqrt 2 = 0.354)
    // once the decoder has settled.
    EXPECT_NEAR(recorder.rmsLevel(0.3), 0.354, 0.05);
}

TEST(DownlinkRecorder, OtherRepliesAreNotTakenAndALongGapIsLeftOut)
{
    const auto frames = toneFrameBytes();
    DownlinkRecorder recorder;
    ConsolePeer::Reply keepalive = voiceReply(0, {});
    keepalive.header.packetTypeRaw = static_cast<uint8_t>(PacketType::keepalive);
    EXPECT_FALSE(recorder.accept(keepalive));
    EXPECT_TRUE(recorder.accept(voiceReply(0, frames[0])));
    // Two seconds later: more than one second is not filled in.
    EXPECT_TRUE(recorder.accept(voiceReply(101, frames[1])));
    // A new stream may start over at a lower sequence.
    EXPECT_TRUE(recorder.accept(voiceReply(0, frames[2], PacketFlags::streamStart)));
    EXPECT_EQ(recorder.counts(), (DownlinkRecorder::Counts{.frames = 3}));
    EXPECT_EQ(recorder.samples().size(), 3U * 960U);
}

TEST(DownlinkRecorder, WritesA16BitMonoWavAt48kHz)
{
    const auto frames = toneFrameBytes();
    DownlinkRecorder recorder;
    recorder.accept(voiceReply(0, frames[0]));
    ScratchDirectory scratch;
    const auto path = scratch.path() / "out.wav";
    recorder.writeWav(path.string());
    const std::string bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44U + 960U * 2U);
    // RIFF size, format 1 (PCM), 1 channel, 48000 Hz, 96000 bytes/s, block 2, 16 bits, data size.
    const std::string head("RIFF\xA4\x07\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\xBB\x00\x00"
                           "\x00\x77\x01\x00\x02\x00\x10\x00"
                           "data\x80\x07\x00\x00",
                           44);
    EXPECT_EQ(bytes.substr(0, 44), head);
    EXPECT_THROW(recorder.writeWav((scratch.path() / "missing" / "out.wav").string()), std::runtime_error);
}

}  // namespace
}  // namespace rudodivo::testing
