/*
 * Checks the small values around the audio devices on plain inputs: error texts, buffer sizes in
 * frames, peaks per channel and device identifiers. The cases sit at the limits, where a value is
 * truncated, raised to a minimum, absent or out of range.
 */
#include <gtest/gtest.h>

#include "audio/audio_device_tuning.h"
#include "audio/feed_capture_error.h"
#include "audio/port_audio_devices.h"
#include "audio/render_counter.h"

namespace rudodivo {
namespace {

TEST(FeedCaptureError, TextsNameTheDeviceOfTheEdgeThatFailed)
{
    struct Case {
        FeedCaptureError error;
        const char* text;
    };
    // The role chooses both the device word and the verb, "captured" or "played". Rates are cut to
    // whole hertz, so 0.5 prints as 0 and 44100.9 as 44100. The device's uid is not part of the
    // text and is read through uid().
    const Case cases[] = {
        {FeedCaptureError::unsupportedInputFormat(AudioEdgeRole::input, 2, 0.5),
         "the input device's format (2 ch @ 0 Hz) cannot be captured"},
        {FeedCaptureError::unsupportedInputFormat(AudioEdgeRole::output, 8, 44100.9),
         "the output device's format (8 ch @ 44100 Hz) cannot be played"},
        {FeedCaptureError::deviceBindFailed(AudioEdgeRole::input, "ALSA:USB", -9996),
         "the selected input device could not be opened (-9996)"},
        {FeedCaptureError::deviceBindFailed(AudioEdgeRole::output, "ALSA:USB", -9997),
         "the selected output device could not be opened (-9997)"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
    }
    const auto bind = FeedCaptureError::deviceBindFailed(AudioEdgeRole::output, "JACK Audio Connection Kit:system", -9);
    EXPECT_EQ(bind.kind(), FeedCaptureError::Kind::deviceBindFailed);
    EXPECT_EQ(bind.uid(), "JACK Audio Connection Kit:system");
    EXPECT_EQ(bind.status(), -9);
}

TEST(AudioDeviceTuning, LowLatencyAsksForTheDeviceMinimumButNeverBelow128Frames)
{
    // Seconds times rate: 0.02 * 48000 = 960. A latency of 0 gives no value instead of 0 frames,
    // and the request below passes that absence on.
    EXPECT_EQ(AudioDeviceTuning::minimumBufferFrames(0.02, 48000), 960);
    EXPECT_EQ(AudioDeviceTuning::minimumBufferFrames(0.0029, 44100), 127);  // 127.89 truncated
    EXPECT_EQ(AudioDeviceTuning::minimumBufferFrames(0, 48000), std::nullopt);
    EXPECT_EQ(AudioDeviceTuning::lowLatencyRequestFrames(64), 128);
    EXPECT_EQ(AudioDeviceTuning::lowLatencyRequestFrames(960), 960);
    EXPECT_EQ(AudioDeviceTuning::lowLatencyRequestFrames(std::nullopt), std::nullopt);
}

TEST(AudioDeviceTuning, BufferRequestIsRefusedOnlyWhenReadBackDiffers)
{
    // Both sides must be known before a request counts as refused: a missing request or a missing
    // read-back is not a refusal.
    AudioDeviceTuning::BufferTuning tuning;
    EXPECT_FALSE(tuning.refused());  // nothing asked
    tuning.request(128);
    EXPECT_FALSE(tuning.refused());  // not read back
    tuning.achievedFrames = 128;
    EXPECT_FALSE(tuning.refused());
    tuning.achievedFrames = 960;
    EXPECT_TRUE(tuning.refused());
    EXPECT_TRUE(AudioDeviceTuning::pinnedAt48k(48000));
    EXPECT_FALSE(AudioDeviceTuning::pinnedAt48k(44100));
}

TEST(RenderCounter, KeepsTheLargestPeakPerChannel)
{
    RenderCounter counter;
    EXPECT_EQ(counter.peak(3), 0.0f);
    counter.notePeak(3, 0.25f);
    counter.notePeak(3, 0.5f);
    counter.notePeak(3, 0.125f);
    counter.notePeak(RenderCounter::maxChannels, 1.0f);  // beyond the table: ignored
    counter.noteCallback();
    counter.noteCallback();
    EXPECT_EQ(counter.peak(3), 0.5f);
    EXPECT_EQ(counter.peak(0), 0.0f);
    // A channel outside the table reads as 0, just as one without a noted peak does.
    EXPECT_EQ(counter.peak(-1), 0.0f);
    EXPECT_EQ(counter.count(), 2);
}

TEST(PortAudioDevices, UidIsHostApiColonDeviceName)
{
    EXPECT_EQ(PortAudioDevices::uid("JACK Audio Connection Kit", "system"), "JACK Audio Connection Kit:system");
    // Device names may contain colons themselves and are joined unescaped, so the last colon does
    // not mark where the name begins.
    EXPECT_EQ(PortAudioDevices::uid("ALSA", "USB Audio: - (hw:1,0)"), "ALSA:USB Audio: - (hw:1,0)");
}

}  // namespace
}  // namespace rudodivo
