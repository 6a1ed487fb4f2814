/*
 * Holds softClipPcm to the exact behaviour of opus_pcm_soft_clip, in the samples and in the
 * per-channel memory carried between blocks. Both functions get equal copies of a block and of the
 * memory, and the results are compared bit by bit. The cases centre on blocks already within [-1,
 * 1], where the libopus call can be skipped only if the result would be the same. The range check
 * behind that decision, samplesWithinUnitRange, is tested separately, as are calls with no frames
 * or no channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <opus/opus.h>

#include "codec/pcm_soft_clip.h"

namespace rudodivo {
namespace {

constexpr int32_t voiceFrame = 960;

// `frames` interleaved frames of `channels` samples: channel c a sine of
// peak amplitude `peaks[c]`, `cycles` periods long over the block,
// starting at `phase` radians.
std::vector<float> sines(int32_t frames, std::vector<float> peaks, double cycles, double phase = 0)
{
    const auto channels = peaks.size();
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (size_t n = 0; n < static_cast<size_t>(frames); ++n) {
        // The angle at n = frames is never reached, so 2.25 cycles stop just short of the top of a
        // lobe, and a whole number of cycles stops just before returning to the start.
        const double angle = phase + 2 * std::numbers::pi * cycles * static_cast<double>(n) / frames;
        for (size_t c = 0; c < channels; ++c)
            samples[n * channels + c] = peaks[c] * static_cast<float>(std::sin(angle));
    }
    return samples;
}

// Takes the samples by value, so the caller's block stays intact and calls can be nested to change
// several samples. The index counts interleaved samples, not frames.
std::vector<float> with(std::vector<float> samples, size_t at, float value)
{
    samples[at] = value;
    return samples;
}

// Compares bytes because == on floats would hide what matters here: it takes -0 and +0 as equal,
// and a not-a-number as different from itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One stream of blocks for both clippers. When memorySetBeforeLast is true, the test first
// confirms that libopus really left something in the memory before the last block.
struct ClipCase {
    std::string name;
    int32_t channels;
    std::vector<std::vector<float>> blocks;  // clipped in turn, memory carried
    bool memorySetBeforeLast;                // the case relies on it
};

const float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<ClipCase> clipCases()
{
    const auto quiet = sines(voiceFrame, {0.5f}, 3);
    // Ends at the top of a lobe that reaches 1.5: the clipper carries its
    // curve into the next block.
    const auto loudToTheEnd = sines(voiceFrame, {1.5f}, 2.25);
    // The cycle counts choose how a block ends. 2.25 cycles end near +1.5 and 2.75 near -1.5, both
    // in the middle of a clipped lobe, so a quiet block that follows must still be altered. 3
    // cycles end near zero. In the last case 37 stereo frames make 74 samples, so index 73 is the
    // final sample on the right.
    return {
        {"silence", 1, {std::vector<float>(voiceFrame, 0.0f)}, false},
        {"quiet sine", 1, {quiet}, false},
        {"peaks of exactly one", 1, {with(with(quiet, 100, 1.0f), 700, -1.0f)}, false},
        {"one sample at 1.0001", 1, {with(quiet, 517, 1.0001f)}, false},
        {"one sample at -1.0001", 1, {with(quiet, 518, -1.0001f)}, false},
        {"last sample at 1.0001", 1, {with(quiet, voiceFrame - 1, 1.0001f)}, false},
        {"beyond the saturation at two", 1, {sines(voiceFrame, {3.0f}, 4)}, false},
        {"loud negative lobes", 1, {sines(voiceFrame, {1.3f}, 3, std::numbers::pi)}, false},
        {"quiet after a block clipped to its end", 1, {loudToTheEnd, quiet}, true},
        {"quiet after a block clipped to its end, falling",
         1,
         {sines(voiceFrame, {1.5f}, 2.75), sines(voiceFrame, {0.5f}, 3, std::numbers::pi)},
         true},
        {"quiet after a clipped block that came back", 1, {sines(voiceFrame, {1.5f}, 3), quiet}, false},
        {"not a number in a quiet block", 1, {with(quiet, 33, nan)}, false},
        {"stereo, both quiet", 2, {sines(voiceFrame, {0.5f, 0.9f}, 5)}, false},
        {"stereo, right loud", 2, {sines(voiceFrame, {0.5f, 1.2f}, 5)}, false},
        {"stereo, left clipped to its end, then quiet",
         2,
         {sines(voiceFrame, {1.5f, 0.2f}, 2.25), sines(voiceFrame, {0.2f, 0.2f}, 2)},
         true},
        {"odd length with a loud tail", 2, {with(sines(37, {0.5f, 0.5f}, 1), 73, -1.25f)}, false},
    };
}

TEST(PcmSoftClipTest, MatchesAlwaysCallingLibopusInOutputAndMemory)
{
    for (const ClipCase& c : clipCases()) {
        SCOPED_TRACE(c.name);
        // Each side keeps its own memory over all blocks of a case, so a difference in one block
        // is carried into the next and is not papered over.
        std::vector<float> memory(static_cast<size_t>(c.channels), 0.0f);
        std::vector<float> libopusMemory = memory;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            if (b + 1 == c.blocks.size() && c.memorySetBeforeLast) {
                // Guards the case itself: with zero memory here, the quiet last block would no
                // longer test the carried curve.
                ASSERT_NE(libopusMemory, std::vector<float>(libopusMemory.size(), 0.0f));
            }
            std::vector<float> ours = c.blocks[b];
            std::vector<float> libopus = c.blocks[b];
            const auto frames = static_cast<int32_t>(ours.size()) / c.channels;
            softClipPcm(ours.data(), frames, c.channels, memory.data());
            opus_pcm_soft_clip(libopus.data(), frames, c.channels, libopusMemory.data());
            EXPECT_TRUE(sameBits(ours, libopus)) << "block " << b;
            EXPECT_TRUE(sameBits(memory, libopusMemory)) << "block " << b;
        }
    }
}

// Memory a stream may hold from its last block, before a block within
// [-1, 1] (or one with odd samples): only +0 in every channel lets the call
// be skipped, since libopus turns -0 and not-a-number into +0.
TEST(PcmSoftClipTest, MatchesLibopusFromAnyMemoryItMayHold)
{
    // The smallest float above zero: a check that treats tiny memory values as zero would skip the
    // call, and the bits would then show it.
    const float denormal = std::numeric_limits<float>::denorm_min();
    const auto quiet = sines(voiceFrame, {0.5f}, 3);
    struct MemoryCase {
        const char* name;
        std::vector<float> memory;
        std::vector<float> block;
    };
    const MemoryCase cases[] = {
        {"+0", {0.0f}, quiet},
        {"-0", {-0.0f}, quiet},
        {"not a number", {nan}, quiet},
        {"smallest denormal", {denormal}, quiet},
        {"minus the smallest denormal", {-denormal}, quiet},
        {"stereo, -0 on the right", {0.0f, -0.0f}, sines(voiceFrame, {0.5f, 0.5f}, 3)},
        {"+0, denormal and -0 samples", {0.0f}, with(with(quiet, 10, denormal), 11, -0.0f)},
    };
    for (const MemoryCase& c : cases) {
        // One memory element per channel, so the memory's size gives the channel count.
        const auto channels = static_cast<int32_t>(c.memory.size());
        const auto frames = static_cast<int32_t>(c.block.size()) / channels;
        std::vector<float> ours = c.block;
        std::vector<float> libopus = c.block;
        std::vector<float> memory = c.memory;
        std::vector<float> libopusMemory = c.memory;
        softClipPcm(ours.data(), frames, channels, memory.data());
        opus_pcm_soft_clip(libopus.data(), frames, channels, libopusMemory.data());
        EXPECT_TRUE(sameBits(ours, libopus)) << c.name;
        EXPECT_TRUE(sameBits(memory, libopusMemory)) << c.name;
    }
}

TEST(PcmSoftClipTest, FindsOneSampleOutOfRangeWhereverItIs)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Counts just below, at and above 16, and 37 = 2 * 16 + 5, would expose a scan that works in
    // groups and misses the remainder. Each position is tried in turn.
    for (const size_t count : {1u, 15u, 16u, 17u, 37u, 960u}) {
        // The range includes its ends: a block of nothing but -1 is within it, and the blocks
        // below are filled with 1 so that the single bad sample decides the result.
        const std::vector<float> within(count, -1.0f);
        EXPECT_TRUE(samplesWithinUnitRange(within.data(), count)) << count;
        // Not-a-number makes every ordering comparison false, so a check for "above 1 or below -1"
        // would let it through.
        for (const float bad : {1.0001f, -1.0001f, nan, inf, -inf}) {
            for (size_t at = 0; at < count; ++at) {
                const auto samples = with(std::vector<float>(count, 1.0f), at, bad);
                EXPECT_FALSE(samplesWithinUnitRange(samples.data(), count)) << count << " " << bad << " at " << at;
            }
        }
    }
}

TEST(PcmSoftClipTest, LeavesFewerThanOneFrameAlone)
{
    std::vector<float> samples{3.0f, -3.0f};
    std::vector<float> memory{0.5f};
    // First no frames, then no channels. The samples are loud and the memory is non-zero, so
    // either would change if the clipper ran.
    softClipPcm(samples.data(), 0, 1, memory.data());
    softClipPcm(samples.data(), 2, 0, memory.data());
    EXPECT_EQ(samples, (std::vector<float>{3.0f, -3.0f}));
    EXPECT_EQ(memory, std::vector<float>{0.5f});
}

}  // namespace
}  // namespace rudodivo
