// Once warmed up, a session's lane work for its uplink (audio frames and the
// group parity that follows each group, no loss) allocates and frees
// nothing: the FEC window, the parity of its groups, the decode and the
// playout all reuse storage they already have. The work values are made and
// destroyed outside the counting, as the intake and the lane executor own
// them. Counts every operator new( and delete through
// support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "console_kit/console_voice.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

constexpr int uplinkFrameSamples = 960;
// Distinct Opus frames, cycled; a multiple of every group size below, so a
// later pass makes groups of the same members as the first.
constexpr int uplinkDistinctFrames = 40;

struct UplinkRig {
    std::shared_ptr<InboundMediaSession> session = InboundMediaSession::start("anna", 7);
    ConsoleVoice voice;
    std::vector<std::vector<std::uint8_t>> opus;
    std::vector<float> played = std::vector<float>(uplinkFrameSamples);
    long audioJobs = 0;
    long parityJobs = 0;

    UplinkRig(int k, int m) : voice(k, m)
    {
        ConsoleVoice encoder;
        const auto tone = ConsoleVoice::tone(440, 0.2f, uplinkDistinctFrames);
        for (int n = 0; n < uplinkDistinctFrames; ++n) {
            const auto pcm = std::span<const float>(tone).subspan(static_cast<std::size_t>(n) * uplinkFrameSamples,
                                                                  uplinkFrameSamples);
            opus.push_back(encoder.encode(pcm, true).opus);
        }
    }

    // The lane work of `frames` frames, in wire order.
    std::vector<InboundMediaWork> nextWork(int frames)
    {
        std::vector<InboundMediaWork> work;
        for (int i = 0; i < frames; ++i) {
            const auto frame =
                voice.frameOf(opus[static_cast<std::size_t>(voice.nextFrameNumber() % uplinkDistinctFrames)], true);
            const auto number = static_cast<std::int64_t>(frame.number);
            const double arrival = static_cast<double>(number) * 0.02;
            work.emplace_back(
                InboundMediaWork::Audio{session, frame.opus, number * uplinkFrameSamples, arrival, frame.keyed});
            ++audioJobs;
            for (const auto& parity : frame.parity) {
                work.emplace_back(InboundMediaWork::Parity{session, parity, arrival});
                ++parityJobs;
            }
        }
        return work;
    }

    // Allocations plus frees while the work runs; the playout is read
    // between frames (outside the count) as the tick does.
    long countedRun(std::vector<InboundMediaWork>& work)
    {
        long counted = 0;
        for (auto& job : work) {
            const long before = testing::allocatorCalls();
            job.perform();
            counted += testing::allocatorCalls() - before;
            if (job.kind() == InboundMediaWork::Kind::audio) {
                session->stream().read(played);
            }
        }
        return counted;
    }
};

TEST(UplinkLaneAllocation, SteadyAudioAndParityAllocateAndFreeNothing)
{
    struct Case {
        int k;
        int m;
        long parityPerHundredFrames;  // parity jobs among the counted work
    };
    // The voice profile, the feed profile and the downlink's shape.
    const Case cases[] = {{4, 3, 75}, {5, 3, 60}, {8, 3, 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "k " << c.k << " m " << c.m);
        UplinkRig rig(c.k, c.m);
        ASSERT_TRUE(rig.session->hasDecoder());
        // Two passes over the distinct frames and well past the window's
        // 64 sequences: every slot and every kept group has been used.
        auto warm = rig.nextWork(4 * uplinkDistinctFrames);
        rig.countedRun(warm);
        const long parityBefore = rig.parityJobs;
        auto work = rig.nextWork(100);
        EXPECT_EQ(rig.parityJobs - parityBefore, c.parityPerHundredFrames);
        EXPECT_EQ(rig.countedRun(work), 0);
        EXPECT_EQ(rig.session->snapshot().arrivedFrames, 4 * uplinkDistinctFrames + 100);
        EXPECT_EQ(rig.session->repairs().parityRecovered, 0);
    }
}

}  // namespace
}  // namespace rudodivo
