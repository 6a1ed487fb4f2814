// Memory that closed control connections held goes back to the system after
// a burst of closes: the schedule that decides when, the trim it starts off
// the control queue, and a control plane whose process shrinks again once
// hundreds of connections that each held a 16 KiB request have closed.

#include "control/heap_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_plane_server.h"
#include "platform/manual_executor.h"
#include "support/eventually.h"
#include "support/resident_memory.h"
#include "support/sanitized_build.h"
#include "support/tcp_test_client.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using Time = HeapReturnSchedule::Time;

TEST(HeapReturnSchedule, MemoryGoesBackASecondAfterABurstOfFourMebibytesOrTenSecondsIntoOneThatLasts)
{
    const struct {
        const char* what;
        std::vector<std::pair<Time, std::size_t>> released;
        std::optional<Time> nextCheck;
    } cases[] = {
        {"nothing let go", {}, std::nullopt},
        {"less than 4 MiB", {{0s, 4194303}}, std::nullopt},
        {"4 MiB at once", {{2s, 4194304}}, 3s},
        {"a burst over 300 ms", {{2s, 2097152}, {2100ms, 1048576}, {2300ms, 1048576}}, 3300ms},
        {"a flood that goes on",
         {{0s, 1048576},
          {900ms, 1048576},
          {1800ms, 1048576},
          {2700ms, 1048576},
          {3600ms, 1048576},
          {4500ms, 1048576},
          {5400ms, 1048576},
          {6300ms, 1048576},
          {7200ms, 1048576},
          {8100ms, 1048576},
          {9000ms, 1048576},
          {9900ms, 1048576}},
         10s},
    };
    for (const auto& c : cases) {
        HeapReturnSchedule schedule;
        for (const auto& [at, bytes] : c.released) {
            schedule.released(bytes, at);
        }
        EXPECT_EQ(schedule.nextCheck(), c.nextCheck) << c.what;
        if (!c.nextCheck) {
            continue;
        }
        EXPECT_FALSE(schedule.due(*c.nextCheck - 1ms)) << c.what;
        EXPECT_TRUE(schedule.due(*c.nextCheck)) << c.what;
        // Counting starts again from nothing; once more 20 s later, then
        // never again.
        const Time trailing = *c.nextCheck + 20s;
        EXPECT_EQ(schedule.nextCheck(), trailing) << c.what;
        EXPECT_FALSE(schedule.due(trailing - 1ms)) << c.what;
        EXPECT_TRUE(schedule.due(trailing)) << c.what;
        EXPECT_EQ(schedule.nextCheck(), std::nullopt) << c.what;
        EXPECT_FALSE(schedule.due(trailing + 1h)) << c.what;
    }
}

TEST(HeapReturnSchedule, ABurstBeforeTheTrailingTimeIsGivenBackAtItsOwnTimeAndMovesTheTrailingOne)
{
    HeapReturnSchedule schedule;
    schedule.released(4194304, 0s);
    ASSERT_TRUE(schedule.due(1s));
    // Trailing at 21 s; another burst ends at 5 s.
    schedule.released(4194304, 5s);
    EXPECT_EQ(schedule.nextCheck(), Time(6s));
    EXPECT_TRUE(schedule.due(6s));
    EXPECT_EQ(schedule.nextCheck(), Time(26s));
    EXPECT_FALSE(schedule.due(21s));
    EXPECT_TRUE(schedule.due(26s));
}

class HeapReturnTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> trimmer = std::make_shared<ManualExecutor>();
    int trims = 0;
    std::shared_ptr<HeapReturn> heapReturn = HeapReturn::create(queue, trimmer, [this] { ++trims; });
};

TEST_F(HeapReturnTest, OneTrimOffTheQueueASecondAfterTheLastOfABurstOfClosedConnectionsAndOneTwentySecondsLater)
{
    // 256 connections that each held a 16 KiB request end within 255 ms.
    for (int i = 0; i < 256; ++i) {
        heapReturn->connectionEnded(16384);
        queue->advance(1ms);
    }
    queue->advance(998ms);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 0);
    queue->advance(2ms);
    EXPECT_EQ(trims, 0);  // the trim runs on the trimmer, not on the queue
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 1);
    // The trim ran at 1,255 ms.
    queue->advance(19998ms);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 1);
    queue->advance(1ms);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 2);
    queue->advance(1h);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 2);
    EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(HeapReturnTest, AFewClosedConnectionsTrimNothing)
{
    for (int i = 0; i < 100; ++i) {
        heapReturn->connectionEnded(16384);
    }
    queue->advance(1h);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 0);
    EXPECT_EQ(queue->pendingCount(), 0u);
}

TEST_F(HeapReturnTest, AFloodOfClosesThatGoesOnIsTrimmedEveryTenSeconds)
{
    // Idle connections closing at 1,000 a second for 25 s.
    for (int ms = 0; ms < 25000; ++ms) {
        heapReturn->connectionEnded(0);
        queue->advance(1ms);
        trimmer->runUntilIdle();
    }
    EXPECT_EQ(trims, 2);
    queue->advance(1s);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 3);
    // Once more 20 s after the last, then no more.
    queue->advance(20s);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 4);
    queue->advance(1h);
    trimmer->runUntilIdle();
    EXPECT_EQ(trims, 4);
}

TEST(ControlPlaneHeapReturn, TheProcessShrinksAgainOnceConnectionsThatEachHeldA16KiBRequestHaveClosed)
{
    if (testing::sanitizedBuild) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
    }
    ControlPlaneServer::Options options;
    options.connectionCaps = ControlConnectionCaps{.perHost = 64, .total = 1024, .knownReserve = 0};
    const auto server = ControlPlaneServer::create(AdminConfig::factoryDefault(), "Studio A", 32103, 0, options);
    // A request one byte short of its 16 KiB: the server holds all of it.
    const std::string head = "POST /v1/bootstrap HTTP/1.1\r\nContent-Length: 16300\r\n\r\n";
    const std::string shortRequest = head + std::string(16299, 'a');
    const std::size_t before = testing::residentBytes();

    // 384 connections from six hosts: 6 MiB of requests.
    std::vector<testing::TcpTestClient> clients(384);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_EQ(clients[i].connect("127.0.0.1", server->port(), "127.0.5." + std::to_string(i / 64 + 1)), 0);
        ASSERT_TRUE(clients[i].write(shortRequest));
    }
    ASSERT_TRUE(testing::eventually([&] { return testing::residentBytes() > before + (5 << 20); }))
        << (testing::residentBytes() - before);
    clients.clear();
    ASSERT_TRUE(testing::eventually([&] { return server->connectionStats().open == 0; }));

    // Given back within a few seconds of the last close, all but what the
    // allocator keeps of its own: on a busy machine, where threads met in
    // malloc and it opened arenas of their own, about 2.4 MiB of the 6.
    // Without the trim all 6 MiB stay.
    EXPECT_TRUE(testing::eventually([&] { return testing::residentBytes() < before + (3 << 20); }))
        << "resident " << (testing::residentBytes() - before) << " bytes more than before";
}

}  // namespace
}  // namespace rudodivo
