// A console's state sent again unchanged (talk mask, plain talk key, listen
// mask, slot trims), as consoles do about once a second, goes through the
// engine's executor without allocating or freeing memory, with a hundred
// operators talking on one channel. The cases run synchronously on the test
// thread, so only its operator new( and delete calls are counted (through
// support/counting_allocator.h); the engine's own threads go on meanwhile.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/session_registry.h"
#include "engine_test_support.h"
#include "server/udp_media_server.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

constexpr int repeatTalkers = 100;
constexpr int repeatRounds = 20;
// Longer than a std::string holds without the heap.
std::string talkerName(int index)
{
    return "operator-console-" + std::to_string(index);
}

TEST(TalkRepeatAllocation, UnchangedConsoleStateAllocatesAndFreesNothingOnTheExecutor)
{
    struct Case {
        const char* name;
        MediaDispatchAction (*state)(const std::string& user);
    };
    const Case cases[] = {
        {"talk mask",
         [](const std::string& u) -> MediaDispatchAction {
             return DispatchAction::SetTalkSlots{u, 1, 0};
         }},
        {"plain talk key",
         [](const std::string& u) -> MediaDispatchAction {
             return DispatchAction::SetTalk{u, true, 0};
         }},
        {"listen mask",
         [](const std::string& u) -> MediaDispatchAction {
             return DispatchAction::SetListenSlots{u, 0b11, 0};
         }},
        {"slot trims",
         [](const std::string& u) -> MediaDispatchAction {
             return DispatchAction::SetSlotTrims{u, {-6, 0, 0, 0, 0, 0, 0, 0, 0, 4}, 0};
         }},
    };
    std::vector<std::string> names;
    for (int i = 0; i < repeatTalkers; ++i)
        names.push_back(talkerName(i));
    UDPMediaServerOptions options;
    options.routing = testing::oneChannelRouting(names);
    testing::EngineUnderTest engine(SessionRegistry({}, "default", std::vector<std::string>{}), std::move(options));
    for (std::size_t i = 0; i < names.size(); ++i) {
        engine.server->perform(DispatchAction::SessionStarted{names[i], i + 1});
        engine.server->perform(DispatchAction::SetTalkSlots{names[i], 1, 0});
    }
    ASSERT_EQ(engine.server->activeChannelTalkers().at(testing::routedChannel).size(), 100u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MediaDispatchAction> repeats;
        for (const auto& name : names)
            repeats.push_back(c.state(name));
        // The first round changes the state (or finds it set already); a
        // change not read back at once (listen, trims) is applied by the
        // next perform, in the second round.
        for (int round = 0; round < 2; ++round) {
            for (const auto& action : repeats)
                engine.server->perform(action);
        }
        const long before = testing::allocatorCallsOnThisThread();
        for (int round = 0; round < repeatRounds; ++round) {
            for (const auto& action : repeats)
                engine.server->perform(action);
        }
        EXPECT_EQ(testing::allocatorCallsOnThisThread() - before, 0);
    }
}

}  // namespace
}  // namespace rudodivo
