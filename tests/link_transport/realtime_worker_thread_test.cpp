/*
 * Starts real worker threads and drives them through start, signal and stop. A worker given a
 * descriptor is woken by datagrams on that socket; one given -1 waits for signal, with its period
 * as a back-stop that also runs the work. The work closures record what they did in atomics, under
 * a mutex, or in plain variables published by an atomic flag, and the test thread polls these with
 * eventually. Results that need a finished worker are read after stop. The last tests check the
 * scheduling request and the spawn and workgroup shims without a worker.
 */
#include "link_transport/realtime_worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_transport/realtime_scheduling.h"
#include "link_transport/realtime_worker_shims.h"
#include "loopback_socket.h"
#include "platform/log.h"
#include "support/eventually.h"

namespace rudodivo::link {
namespace {

using rudodivo::testing::eventually;
using rudodivo::testing::LoopbackSocket;

// 30 s in nanoseconds, so a run seen in a test that uses it comes from a signal.
constexpr uint64_t longBackstopNs = 30'000'000'000;  // never reached in a test

TEST(RealtimeWorkerThreadTest, ADatagramWakesTheDescriptorWorkerWhichDrainsIt)
{
    LoopbackSocket socket;
    LoopbackSocket sender;
    std::atomic<int> drained{0};
    RealtimeWorkerThread worker("test.worker.descriptor", 1'000'000, 48, socket.fd(), [&] {
        uint8_t buffer[2048];
        // MSG_DONTWAIT makes recv return -1 once the socket is empty, which ends the loop. A
        // blocking recv would hold the thread inside the work, where stop could not end its wait.
        while (::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            drained.fetch_add(1);
        }
    });
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(sender.sendText(socket.port(), "wake"));
    // The first datagram must be counted before the second is sent. Sent together, both could be
    // drained in one wake, and a worker that never went back to waiting would pass.
    EXPECT_TRUE(eventually([&] { return drained.load() == 1; }));
    ASSERT_TRUE(sender.sendText(socket.port(), "again"));
    EXPECT_TRUE(eventually([&] { return drained.load() == 2; }));
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
}

TEST(RealtimeWorkerThreadTest, StopWhileBlockedInTheWaitReturnsAndStopIsRepeatable)
{
    LoopbackSocket socket;
    std::atomic<int> runs{0};
    RealtimeWorkerThread worker("test.worker.idle", 1'000'000, 48, socket.fd(), [&] { runs.fetch_add(1); });
    worker.stop();  // never started: nothing
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(worker.isRunning());
    worker.stop();
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
    // No datagram was sent, so neither the wait nor the wake that ends it may have run the work.
    EXPECT_EQ(runs.load(), 0);
    // A stopped worker starts again with a new wait set and thread.
    ASSERT_TRUE(worker.start());
    worker.stop();
}

TEST(RealtimeWorkerThreadTest, SignalRunsTheSemaphoreWorkerAtOnce)
{
    std::atomic<int> runs{0};
    RealtimeWorkerThread worker("test.worker.signal", longBackstopNs, 48, -1, [&] { runs.fetch_add(1); });
    ASSERT_TRUE(worker.start());
    // The new thread may not have reached its wait yet. The signal has to be kept until it does.
    worker.signal();
    EXPECT_TRUE(eventually([&] { return runs.load() == 1; }));
    worker.signal();
    EXPECT_TRUE(eventually([&] { return runs.load() == 2; }));
    worker.stop();
}

TEST(RealtimeWorkerThreadTest, SignalsLeftFromAnEarlierRunCauseNoExtraRuns)
{
    std::atomic<int> runs{0};
    std::atomic<bool> holdFirstRun{true};
    RealtimeWorkerThread worker("test.worker.leftover", longBackstopNs, 48, -1, [&] {
        runs.fetch_add(1);
        // Blocks while the flag is true. Once it is false, later runs pass straight through, so
        // the restarted worker is not held.
        holdFirstRun.wait(true);
    });
    ASSERT_TRUE(worker.start());
    worker.signal();
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
    for (int i = 0; i < 5; ++i) {
        worker.signal();  // piles up while the work is held
    }
    // The worker is still held in its first run, so stop is called from another thread, leaving
    // this one free to release the work.
    std::thread stopper([&] { worker.stop(); });
    // Gives stop time to make its request before the work is released. Otherwise the worker could
    // use up the five signals as ordinary runs, and none would be left to test the restart.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The store comes before the notify because a woken wait checks the value again and would go
    // back to sleep on true.
    holdFirstRun.store(false);
    holdFirstRun.notify_all();
    stopper.join();

    // Read after the join and not assumed to be 1, since the worker may take some of the waiting
    // signals before it sees the stop.
    const int runsBeforeRestart = runs.load();
    ASSERT_TRUE(worker.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runs.load(), runsBeforeRestart);
    // Shows that the silence above came from a waiting worker and not from a dead one.
    worker.signal();
    EXPECT_TRUE(eventually([&] { return runs.load() == runsBeforeRestart + 1; }));
    worker.stop();
}

TEST(RealtimeWorkerThreadTest, TheBackstopRunsTheWorkWithoutSignals)
{
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    RealtimeWorkerThread worker("test.worker.backstop", 10'000'000, 48, -1, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        times.push_back(std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(worker.start());
    // Ten runs at 10 ms span nine intervals, about 90 ms. The cadence is printed below and not
    // asserted, so a busy machine does not fail the test.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return times.size() >= 10;
    }));
    worker.stop();
    std::lock_guard<std::mutex> guard(mutex);
    const double spanMs = std::chrono::duration<double, std::milli>(times.back() - times.front()).count();
    std::printf("back-stop cadence: %.2f ms per run over %zu runs (asked 10 ms)\n",
                spanMs / static_cast<double>(times.size() - 1), times.size());
}

// The worker is never started: the constructor and the setter both have to raise 0 to 1.
TEST(RealtimeWorkerThreadTest, ABackstopOfZeroIsKeptAsOne)
{
    RealtimeWorkerThread worker("test.worker.zero", 0, 48, -1, [] {});
    EXPECT_EQ(worker.backstopPeriodNs(), 1u);
    worker.setBackstopPeriodNs(5'000);
    EXPECT_EQ(worker.backstopPeriodNs(), 5'000u);
    worker.setBackstopPeriodNs(0);
    EXPECT_EQ(worker.backstopPeriodNs(), 1u);
}

TEST(RealtimeWorkerThreadTest, TheThreadCarriesACutOSNameAndItsFullLabelIsLogged)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    // Installed before start, so that a line logged while the thread starts is caught.
    setLogSinkForTesting([&](const LogRecord& record) {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(record.message);
    });
    std::string osName;
    int policy = -1;
    std::atomic<bool> ran{false};
    RealtimeWorkerThread worker("Korvel.NativeDirectTransport.Recv.RT", longBackstopNs, 48, -1, [&] {
        // The name and policy are plain variables, written once before ran is set. Later runs
        // return here, so the test thread can read them without a lock.
        if (ran.load()) {
            return;
        }
        // Linux thread names hold 15 characters and a terminating zero, hence the cut after
        // "Korvel.NativeDi".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        osName = name;
        policy = sched_getscheduler(0);
        ran.store(true);
    });
    ASSERT_TRUE(worker.start());
    worker.signal();
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    worker.stop();
    // The sink refers to this test's locals, so it is removed before they go out of scope.
    setLogSinkForTesting({});
    EXPECT_EQ(osName, "Korvel.NativeDi");
    std::printf("worker policy: %s\n", policy == 6            ? "SCHED_DEADLINE"
                                       : policy == SCHED_FIFO ? "SCHED_FIFO"
                                                              : "SCHED_OTHER (real time refused)");
    std::lock_guard<std::mutex> guard(mutex);
    // A refused promotion adds a line of its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Thread 'Korvel.NativeDirectTransport.Recv.RT' runs under the system name 'Korvel.NativeDi'"),
              1);
}

TEST(RealtimeWorkerScheduleTest, FortyEightFramesGiveOneMillisecondWithHalfAndThreeQuarters)
{
    // 48 frames in 1'000'000 ns is a rate of 48 kHz. Zero frames still give a period of 1, never
    // 0.
    EXPECT_EQ(realtimeRequestForFrames(48), (RealtimeRequest{1'000'000, 500'000, 750'000}));
    EXPECT_EQ(realtimeRequestForFrames(0).periodNanos, 1u);
}

void* idleRoutine(void*)
{
    return nullptr;
}

TEST(RealtimeWorkerShimsTest, SpawnRefusesNullsAndWorkgroupsAreAbsent)
{
    EXPECT_EQ(kv_rt_worker_spawn(nullptr, idleRoutine, nullptr), -1);
    pthread_t handle{};
    EXPECT_EQ(kv_rt_worker_spawn(&handle, nullptr, nullptr), -1);
    // A successful spawn leaves a joinable thread, which the join below reclaims.
    ASSERT_EQ(kv_rt_worker_spawn(&handle, idleRoutine, nullptr), 0);
    EXPECT_EQ(pthread_join(handle, nullptr), 0);
    EXPECT_EQ(korvelRTWorkerEntry(nullptr), nullptr);
    EXPECT_EQ(kv_rt_worker_set_thread_name(nullptr), 0);

    EXPECT_EQ(kv_rt_workgroup_for_device(42), nullptr);
    // Starts at 0 so that the -1 checked below must have been written by the join call.
    int error = 0;
    EXPECT_EQ(kv_rt_workgroup_join(nullptr, &error), nullptr);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(kv_rt_workgroup_interval_start(nullptr, 1, 2), -1);
    EXPECT_EQ(kv_rt_workgroup_interval_finish(nullptr), -1);
}

}  // namespace
}  // namespace rudodivo::link
