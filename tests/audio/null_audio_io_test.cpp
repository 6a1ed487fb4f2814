/*
 * Checks an audio object that works purely in memory: blocks handed in by a test come back out as
 * mix inputs, and a submitted render can be read back by name. Captures queue up until they are
 * drained, while a render is replaced as a whole by the next one.
 */
#include "audio/null_audio_io.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

TEST(AudioStreamFormatTest, EqualWhenBothFieldsAre)
{
    EXPECT_EQ(AudioStreamFormat(48000, 2), AudioStreamFormat(48000, 2));
    EXPECT_NE(AudioStreamFormat(48000, 2), AudioStreamFormat(44100, 2));
    EXPECT_NE(AudioStreamFormat(48000, 2), AudioStreamFormat(48000, 1));
}

TEST(NullAudioIOTest, DrainsCapturedInputsInOrderOnce)
{
    NullAudioIO io(AudioStreamFormat(48000, 1));
    const PlatformAudioIOProviding& provider = io;
    EXPECT_EQ(provider.format(), AudioStreamFormat(48000, 1));

    io.injectCapture("ana", {0.1f, 0.2f}, false);
    io.injectCapture("bo", {}, true);
    // A second block under a name already queued: it must stay an entry of its own, behind "bo",
    // rather than join the first.
    io.injectCapture("ana", {0.3f}, false);
    const std::vector<MixInput> expected{MixInput("ana", {0.1f, 0.2f}, false), MixInput("bo", {}, true),
                                         MixInput("ana", {0.3f}, false)};
    EXPECT_EQ(io.drainCapturedInputs(), expected);
    EXPECT_TRUE(io.drainCapturedInputs().empty());
}

TEST(NullAudioIOTest, ASubmittedRenderReplacesTheLastOne)
{
    NullAudioIO io(AudioStreamFormat(48000, 1));
    EXPECT_FALSE(io.renderedMix("ana").has_value());
    io.submitRender({{"ana", {0.5f}}, {"bo", {0.25f, 0.125f}}});
    EXPECT_EQ(io.renderedMix("bo"), (std::vector<float>{0.25f, 0.125f}));
    // Leaves "bo" out, so its old samples must go instead of lingering from the render before.
    io.submitRender({{"ana", {0.75f}}});
    EXPECT_EQ(io.renderedMix("ana"), (std::vector<float>{0.75f}));
    EXPECT_FALSE(io.renderedMix("bo").has_value());
}

}  // namespace
}  // namespace rudodivo
