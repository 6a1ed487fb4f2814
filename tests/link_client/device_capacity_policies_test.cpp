/*
 * Checks policy functions by calling them with literal inputs and comparing what they return: the
 * action to take for a device change, the device id to use, a channel count, and a range of
 * outputs. The tests share no fixture or state, so they can run in any order. The tables put the
 * plain cases beside the edge ones, and each failure message names its row or prints its inputs.
 * Channel numbers and counts are held to 128 throughout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "link_client/korvel_audio_device_selection_policy.h"
#include "link_client/korvel_receive_channel_capacity_policy.h"

namespace rudodivo::link {
namespace {

TEST(AudioDeviceSelectionPolicyTest, ActionsKeepWhatStillRuns)
{
    using namespace KorvelAudioDeviceSelectionPolicy;
    EXPECT_EQ(playbackClearAction(true, true), KorvelAudioDeviceClearAction::preserveInputRuntime);
    EXPECT_EQ(playbackClearAction(true, false), KorvelAudioDeviceClearAction::preserveAudioRuntime);
    // A false first argument decides alone: the second is true here and the answer is still noOp.
    EXPECT_EQ(playbackClearAction(false, true), KorvelAudioDeviceClearAction::noOp);
    EXPECT_EQ(captureSetAction(true), KorvelAudioDeviceSetAction::preserveTransportRuntime);
    EXPECT_EQ(playbackSetAction(true), KorvelAudioDeviceSetAction::preserveTransportRuntime);
    EXPECT_EQ(playbackSetAction(false), KorvelAudioDeviceSetAction::noOp);
    EXPECT_EQ(rawValue(KorvelAudioDeviceClearAction::preserveAudioRuntime), "preserveAudioRuntime");
    EXPECT_EQ(audioDeviceClearActionFromRawValue("noOp"), KorvelAudioDeviceClearAction::noOp);
    EXPECT_EQ(audioDeviceSetActionFromRawValue("preserveTransportRuntime"),
              KorvelAudioDeviceSetAction::preserveTransportRuntime);
    // This differs from "noOp" only in case. Parsing is exact, and an unknown string gives no
    // value rather than a default action.
    EXPECT_EQ(audioDeviceSetActionFromRawValue("noop"), std::nullopt);
}

TEST(AudioDeviceSelectionPolicyTest, ResolvesTheSelectionAfterAListChange)
{
    using KorvelAudioDeviceSelectionPolicy::resolveSelection;
    // The last field of each entry says whether the device can be used. Two usable entries share
    // the name "usb-b", so only list order can decide between them.
    const std::vector<KorvelAudioDeviceEntry> devices = {
        {10, "usb-a", false}, {11, "usb-b", true}, {12, "usb-b", true}, {13, "hdmi", true}};
    struct Case {
        const char* name;
        std::optional<std::string> preferred;
        std::optional<uint32_t> current;
        std::optional<uint32_t> expected;
    };
    // A preferred name wins if a usable entry carries it; otherwise the current id is kept,
    // provided it is still listed and usable. "usb-a" matches id 10, which is unusable, so current
    // id 13 stays. "USB-B" matches nothing, since names are compared with case.
    for (const Case& c : std::vector<Case>{
             {"unusable preferred falls back", "usb-a", 13, 13},
             {"first of two usable", "usb-b", 13, 11},
             {"current gone", std::nullopt, 99, std::nullopt},
             {"current unusable", std::nullopt, 10, std::nullopt},
             {"nothing asked", std::nullopt, std::nullopt, std::nullopt},
             {"preferred missing, no current", "USB-B", std::nullopt, std::nullopt},
         })
        EXPECT_EQ(resolveSelection(c.preferred, c.current, devices), c.expected) << c.name;
}

TEST(ReceiveChannelCapacityPolicyTest, CountsStayWithinZeroTo128)
{
    using namespace KorvelReceiveChannelCapacityPolicy;
    // The largest entry counts, not the sum: {3, 1, 7} gives 7, not 11.
    EXPECT_EQ(advertisedTransmitChannelCount(true, {3, 1, 7}), 7);
    EXPECT_EQ(advertisedTransmitChannelCount(true, {200}), 128);
    EXPECT_EQ(advertisedTransmitChannelCount(false, {3, 1, 7}), 0);
    EXPECT_EQ(advertisedTransmitChannelCount(true, {}), 0);
    EXPECT_EQ(advertisedTransmitChannelCount({-4}), 0);
    EXPECT_EQ(advertisedTransmitChannelCount({128}), 128);

    // A second argument that is present wins even when it is 0, so zero is not read as "unknown".
    // Only without it does the 6 count, and when that is 0 too the result is 8. A false first
    // argument gives 0 whatever follows.
    EXPECT_EQ(liveReceiveChannelCount(true, 0, 6, 4, 8), 0);
    EXPECT_EQ(liveReceiveChannelCount(true, 300, 6, 4, 8), 128);
    EXPECT_EQ(liveReceiveChannelCount(true, std::nullopt, 6, 4, 8), 6);
    EXPECT_EQ(liveReceiveChannelCount(true, std::nullopt, 500, 4, 8), 128);
    EXPECT_EQ(liveReceiveChannelCount(true, std::nullopt, 0, 4, 8), 8);
    EXPECT_EQ(liveReceiveChannelCount(false, 16, 6, 4, 8), 0);

    // The result is the largest of the three, then held to 0..128, so three negative values end at
    // 0.
    EXPECT_EQ(monotonicCapacity(8, 2, 0), 8);
    EXPECT_EQ(monotonicCapacity(300, 2, 0), 128);
    EXPECT_EQ(monotonicCapacity(-1, -2, -3), 0);
    EXPECT_EQ(normalized(0), 0);
    EXPECT_EQ(normalized(128), 128);
    EXPECT_EQ(normalized(129), 128);
}

TEST(ReceiveAutoPatchPolicyTest, PatchRangesAtTheDeviceEdges)
{
    using namespace KorvelReceiveAutoPatchPolicy;
    using Range = std::optional<OutputRange>;
    // Adding two values this large overflows a signed 64-bit integer, so the last rows pass only
    // if the end of the range is found without that sum.
    const int64_t huge = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t start, count, outputs;
        Range expected;
    };
    // Ranges are 1-based and include both ends. Start 15 with count 4 would end at 18 but stops at
    // output 16; start 20 is pulled back to 16; a count of 0 still patches one output. Only a
    // device with no outputs gives no range.
    for (const Case& c : std::vector<Case>{
             {0, 2, 16, OutputRange{1, 2}},
             {15, 4, 16, OutputRange{15, 16}},
             {20, 2, 16, OutputRange{16, 16}},
             {1, 0, 16, OutputRange{1, 1}},
             {1, 4, 0, std::nullopt},
             {120, 20, 200, OutputRange{120, 128}},
             {300, 1, 200, OutputRange{128, 128}},
             {1, huge, 16, OutputRange{1, 16}},
             {huge, huge, huge, OutputRange{128, 128}},
         })
        EXPECT_EQ(patchRange(c.start, c.count, c.outputs), c.expected) << c.start << " " << c.count << " " << c.outputs;
    EXPECT_EQ(defaultPatchCount(16), 16);
    EXPECT_EQ(defaultPatchCount(200), 128);
    EXPECT_EQ(defaultPatchCount(-2), 0);
}

}  // namespace
}  // namespace rudodivo::link
