// Once warmed up, a server mix loop tick over real playout streams neither
// allocates nor frees memory while no change is posted; a posted change is
// applied and the ticks after it are free again. Counts every operator new(
// and delete through support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console_kit/console_voice.h"
#include "inbound/engine_playout_stream.h"
#include "mix/server_mix_loop.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

constexpr int mixLoopFrameSamples = 960;

struct LoopRig {
    ServerMixLoop loop;
    std::vector<std::shared_ptr<EnginePlayoutStream>> streams;
    std::vector<float> voice = ConsoleVoice::tone(440, 0.1f, 1);
    std::span<const ServerMixLoop::ChannelFrame> none;
    std::int64_t frame = 0;

    LoopRig()
    {
        for (int i = 0; i < 40; ++i) {
            const std::string user = "op" + std::to_string(i);
            streams.push_back(std::make_shared<EnginePlayoutStream>());
            loop.attach(user, streams.back());
            if (i % 4 == 0) {
                loop.setTalk(user, true);
            }
        }
    }

    void feed()
    {
        for (std::size_t i = 0; i < streams.size(); i += 2) {
            streams[i]->enqueue(voice, frame * mixLoopFrameSamples, frame * 0.02, i % 4 == 0,
                                SenderPlayout::FrameQuality::stream);
        }
        ++frame;
    }

    // Allocations plus frees during one tick.
    long countedTick()
    {
        feed();
        const long before = testing::allocatorCalls();
        const auto mixes = loop.tick(none, none);
        const long after = testing::allocatorCalls();
        EXPECT_FALSE(mixes.empty());
        return after - before;
    }
};

TEST(MixLoopAllocation, SteadyTicksAllocateAndFreeNothing)
{
    LoopRig rig;
    for (int t = 0; t < 20; ++t) {
        rig.countedTick();
    }
    long counted = 0;
    for (int t = 0; t < 100; ++t) {
        counted += rig.countedTick();
    }
    EXPECT_EQ(counted, 0);
}

TEST(MixLoopAllocation, TicksAfterAnAppliedChangeAreFreeAgain)
{
    LoopRig rig;
    for (int t = 0; t < 20; ++t) {
        rig.countedTick();
    }
    rig.loop.setListen("op1", false);
    rig.loop.detach("op2");
    rig.countedTick();  // applies the changes
    rig.countedTick();
    long counted = 0;
    for (int t = 0; t < 50; ++t) {
        counted += rig.countedTick();
    }
    EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace rudodivo
