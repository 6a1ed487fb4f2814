// Once warmed up, a server mix loop tick over real playout streams neither
// allocates nor frees memory while no change is posted; a posted change is
// applied and the ticks after it are free again.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "console_kit/console_voice.h"
#include "inbound/engine_playout_stream.h"
#include "mix/server_mix_loop.h"

// The replacement pair below is malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
}  // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    if (p != nullptr) {
        frees.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    if (p != nullptr) {
        frees.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(p);
}

namespace rudodivo {
namespace {

constexpr int frameSamples = 960;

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
            streams[i]->enqueue(voice, frame * frameSamples, frame * 0.02, i % 4 == 0,
                                SenderPlayout::FrameQuality::stream);
        }
        ++frame;
    }

    // Allocations plus frees during one tick.
    long countedTick()
    {
        feed();
        const long before = allocations.load() + frees.load();
        const auto mixes = loop.tick(none, none);
        const long after = allocations.load() + frees.load();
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
