#include "net/session_lane_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/named_thread.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

using testing::defaultPatience;
constexpr uint64_t engineStaleNanos = 80'000'000;

// Holds a lane's work until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void passThrough()
    {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// One unit of test work: a tag recorded when it runs, and optionally a gate to wait at first.
struct Work {
    uint64_t session = 0;
    int sequence = 0;
    Gate* gate = nullptr;
};

using LaneExecutor = SessionLaneExecutor<Work>;
using Job = LaneExecutor::Job;

// Records what ran, per session, and the lane thread it ran on.
class Recorder {
public:
    LaneExecutor::Handle handle()
    {
        return [this](Work& work) {
            if (work.gate != nullptr) {
                work.gate->passThrough();
            }
            std::lock_guard guard(mutex_);
            ran_[work.session].push_back(work.sequence);
            threads_[work.session] = currentThreadLabel();
        };
    }
    std::vector<int> ran(uint64_t session) const
    {
        std::lock_guard guard(mutex_);
        const auto found = ran_.find(session);
        return found == ran_.end() ? std::vector<int>{} : found->second;
    }
    std::string thread(uint64_t session) const
    {
        std::lock_guard guard(mutex_);
        return threads_.at(session);
    }

private:
    mutable std::mutex mutex_;
    std::map<uint64_t, std::vector<int>> ran_;
    std::map<uint64_t, std::string> threads_;
};

Job job(uint64_t session, int sequence, uint64_t acceptedAt = 0, Gate* gate = nullptr)
{
    return Job{session, acceptedAt, Work{session, sequence, gate}};
}

TEST(SessionLaneExecutor, SpreadsTheTotalLimitOverTheLanesWithAFloor)
{
    struct Case {
        int lanes;
        int total;
        std::size_t expectedLanes;
        std::size_t expectedPerLane;
    };
    const Case cases[] = {
        {8, 4096, 8, 512}, {4, 10, 4, 64}, {0, 4096, 1, 4096}, {-2, 100, 1, 100}, {3, 1000, 3, 334}, {2, 0, 2, 64},
    };
    for (const auto& c : cases) {
        LaneExecutor executor(c.lanes, c.total, engineStaleNanos, [](Work&) {});
        EXPECT_EQ(executor.laneCount(), c.expectedLanes) << c.lanes << " " << c.total;
        EXPECT_EQ(executor.maxPendingPerLane(), c.expectedPerLane) << c.lanes << " " << c.total;
    }
}

TEST(SessionLaneExecutor, ARunGroupsVectorComesBackEmptyWithItsStorageForTheNextSubmission)
{
    Recorder recorder;
    LaneExecutor executor(1, 4096, engineStaleNanos, recorder.handle());
    EXPECT_EQ(executor.takeJobVector().capacity(), 0u);  // no group has run yet
    std::vector<Job> jobs;
    jobs.reserve(40);
    for (int sequence = 1; sequence <= 3; ++sequence)
        jobs.push_back(job(7, sequence));
    executor.submit(std::move(jobs));
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(7), (std::vector<int>{1, 2, 3}));
    const std::vector<Job> reused = executor.takeJobVector();
    EXPECT_TRUE(reused.empty());
    EXPECT_GE(reused.capacity(), 40u);
    EXPECT_EQ(executor.takeJobVector().capacity(), 0u);  // the one kept is taken
}

TEST(SessionLaneExecutor, ASessionRunsOnItsOwnLaneInSubmissionOrder)
{
    Recorder recorder;
    LaneExecutor executor(8, 4096, engineStaleNanos, recorder.handle());
    executor.submit({job(3, 1), job(11, 1), job(3, 2), job(5, 1), job(11, 2), job(3, 3)});
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(recorder.ran(11), (std::vector<int>{1, 2}));
    // Sessions 3 and 11 share lane 3 of 8.
    EXPECT_EQ(recorder.thread(3), "rudodivo.inbound.lane.3");
    EXPECT_EQ(recorder.thread(11), "rudodivo.inbound.lane.3");
    EXPECT_EQ(recorder.thread(5), "rudodivo.inbound.lane.5");
}

TEST(SessionLaneExecutor, AGroupThatWouldOverflowItsLaneIsRefusedWhole)
{
    Recorder recorder;
    Gate gate;
    LaneExecutor executor(8, 4096, engineStaleNanos, recorder.handle());  // 512 per lane
    std::vector<Job> held{job(1, 0, 0, &gate)};
    for (int i = 1; i < 500; ++i) {
        held.push_back(job(1, i));
    }
    executor.submit(held);  // 500 pending on lane 1 behind the gate

    std::vector<Job> thirteen;
    std::vector<Job> twelve;
    for (int i = 0; i < 13; ++i) {
        thirteen.push_back(job(9, 1000 + i));  // lane 1 as well
    }
    for (int i = 0; i < 12; ++i) {
        twelve.push_back(job(17, 2000 + i));
    }
    executor.submit(thirteen);
    EXPECT_EQ(executor.laneCounters(1).droppedByBackpressure, 13u);
    executor.submit(twelve);
    EXPECT_EQ(executor.laneCounters(1).droppedByBackpressure, 13u);
    EXPECT_EQ(executor.laneCounters(1).deepestPending, 512u);

    gate.open();
    executor.waitUntilIdle();
    EXPECT_TRUE(recorder.ran(9).empty());
    EXPECT_EQ(recorder.ran(17).size(), 12u);
    EXPECT_EQ(recorder.ran(1).size(), 500u);
    EXPECT_EQ(executor.laneCounters(1).handledMedia, 512u);
}

TEST(SessionLaneExecutor, WorkThatPerformsItselfRunsThroughPerforming)
{
    struct Counting {
        std::shared_ptr<std::atomic<int>> runs;
        void perform() { runs->fetch_add(1); }
    };
    auto runs = std::make_shared<std::atomic<int>>(0);
    SessionLaneExecutor<Counting> executor(4, 4096, engineStaleNanos, SessionLaneExecutor<Counting>::performing());
    executor.submit({{1, 0, Counting{runs}}, {2, 0, Counting{runs}}});
    executor.submitMaintenance({{1, 0, Counting{runs}}});
    executor.waitUntilIdle();
    EXPECT_EQ(runs->load(), 3);
}

TEST(SessionLaneExecutor, MediaThatWaitedPastTheStaleLimitIsDroppedAtItsTurn)
{
    constexpr uint64_t fixedNow = 5'000'000'000;
    auto clock = std::make_shared<ManualClock>(fixedNow);
    Recorder recorder;
    LaneExecutor executor(1, 4096, engineStaleNanos, recorder.handle(), clock);
    executor.submit({
        job(1, 1, fixedNow - engineStaleNanos),      // exactly at the limit: runs
        job(1, 2, fixedNow - engineStaleNanos - 1),  // one nanosecond past: dropped
        job(1, 3, 0),                                // unstamped: never stale
        job(1, 4, fixedNow),
    });
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(1), (std::vector<int>{1, 3, 4}));
    const auto counters = executor.laneCounters(0);
    EXPECT_EQ(counters.droppedStale, 1u);
    EXPECT_EQ(counters.handledMedia, 3u);
}

TEST(SessionLaneExecutor, OnlyTheNewestWaitingMaintenanceGroupRuns)
{
    Recorder recorder;
    Gate gate;
    LaneExecutor executor(2, 4096, engineStaleNanos, recorder.handle());
    executor.submit({job(0, 0, 0, &gate)});  // holds lane 0
    executor.submitMaintenance({job(2, 1)});
    executor.submitMaintenance({job(2, 2)});
    executor.submitMaintenance({job(2, 3), job(4, 3)});
    executor.submitMaintenance({job(1, 9)});  // lane 1 is free: runs on its own
    gate.open();
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(2), (std::vector<int>{3}));
    EXPECT_EQ(recorder.ran(4), (std::vector<int>{3}));
    EXPECT_EQ(recorder.ran(1), (std::vector<int>{9}));
    // Maintenance is never counted as media.
    EXPECT_EQ(executor.totals().handledMedia, 1u);

    // Once idle, maintenance is scheduled afresh.
    executor.submitMaintenance({job(2, 4)});
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(2), (std::vector<int>{3, 4}));
}

TEST(SessionLaneExecutor, ShutdownWaitsForQueuedWorkThenRefusesEverything)
{
    Recorder recorder;
    Gate gate;
    LaneExecutor executor(2, 4096, engineStaleNanos, recorder.handle());
    executor.submit({job(0, 1, 0, &gate), job(0, 2)});
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    executor.shutdown();
    // Every block queued before shutdown has finished by now.
    EXPECT_EQ(recorder.ran(0), (std::vector<int>{1, 2}));
    opener.join();

    executor.submit({job(0, 3), job(1, 3), job(1, 4)});
    executor.submitMaintenance({job(0, 5)});
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(0), (std::vector<int>{1, 2}));
    EXPECT_TRUE(recorder.ran(1).empty());
    const auto totals = executor.totals();
    EXPECT_EQ(totals.droppedByBackpressure, 3u);
    EXPECT_EQ(totals.handledMedia, 2u);
}

// Work submitted while its lane is busy waits behind the running group and
// keeps its order; a stale job among it is still dropped at its turn, and
// maintenance queued meanwhile still runs.
TEST(SessionLaneExecutor, WorkSubmittedWhileItsLaneRunsKeepsItsOrderAndStaleWorkIsStillDropped)
{
    constexpr uint64_t fixedNow = 5'000'000'000;
    auto clock = std::make_shared<ManualClock>(fixedNow);
    Recorder recorder;
    Gate gate;
    LaneExecutor executor(2, 4096, engineStaleNanos, recorder.handle(), clock);
    executor.submit({job(2, 1, fixedNow, &gate), job(2, 2, fixedNow)});
    executor.submit({job(2, 3, fixedNow), job(4, 1, fixedNow - engineStaleNanos - 1)});
    executor.submitMaintenance({job(6, 1)});
    executor.submit({job(4, 2, fixedNow), job(2, 4, 0)});
    executor.submit({job(2, 5, fixedNow)});
    gate.open();
    executor.waitUntilIdle();
    EXPECT_EQ(recorder.ran(2), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(recorder.ran(4), (std::vector<int>{2}));
    EXPECT_EQ(recorder.ran(6), (std::vector<int>{1}));
    const auto counters = executor.laneCounters(0);
    EXPECT_EQ(counters.droppedStale, 1u);
    EXPECT_EQ(counters.handledMedia, 6u);
    EXPECT_EQ(counters.deepestPending, 7u);
}

// What a lane has run is destroyed by the next submission to that lane, on
// the submitting thread, or by waitUntilIdle(): never on the lane.
TEST(SessionLaneExecutor, RunWorkIsDestroyedOnTheSubmittingThreadNotOnTheLane)
{
    struct Destructions {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    // Records the thread that destroys it, unless it was moved from.
    struct Tracked {
        explicit Tracked(Destructions* log) : log(log) {}
        Tracked(Tracked&& other) noexcept : log(std::exchange(other.log, nullptr)) {}
        Tracked& operator=(Tracked&& other) noexcept
        {
            std::swap(log, other.log);
            return *this;
        }
        ~Tracked()
        {
            if (log != nullptr) {
                std::lock_guard guard(log->mutex);
                log->threads.push_back(std::this_thread::get_id());
            }
        }
        Destructions* log;
    };
    using TrackedLanes = SessionLaneExecutor<Tracked>;
    struct Case {
        int lanes;
        std::vector<uint64_t> sessions;  // one job each, per batch
    };
    const Case cases[] = {{1, {1, 2, 3}}, {4, {1, 2, 5, 7}}, {4, {3}}};
    for (const auto& c : cases) {
        Destructions log;
        std::atomic<std::size_t> ran{0};
        TrackedLanes lanes(c.lanes, 4096, engineStaleNanos, [&ran](Tracked&) { ran.fetch_add(1); });
        const auto batch = [&] {
            std::vector<TrackedLanes::Job> jobs;
            for (const uint64_t session : c.sessions) {
                jobs.push_back({session, 0, Tracked(&log)});
            }
            return jobs;
        };
        lanes.submit(batch());
        ASSERT_TRUE(testing::eventually([&] { return ran.load() == c.sessions.size(); })) << c.lanes;
        {
            std::lock_guard guard(log.mutex);
            EXPECT_TRUE(log.threads.empty()) << c.lanes;  // the lanes keep what they ran
        }
        lanes.submit(batch());  // takes back the first batch
        {
            std::lock_guard guard(log.mutex);
            EXPECT_EQ(log.threads, std::vector<std::thread::id>(c.sessions.size(), std::this_thread::get_id()))
                << c.lanes;
        }
        lanes.waitUntilIdle();  // and the second
        std::lock_guard guard(log.mutex);
        EXPECT_EQ(log.threads, std::vector<std::thread::id>(2 * c.sessions.size(), std::this_thread::get_id()))
            << c.lanes;
    }
}

// Many sessions from one submitting thread (as the engine's network queue
// does), a small limit so lanes refuse work, and a stale limit short enough
// that some work goes stale: each session still runs in order, and every
// submitted job is accounted for exactly once.
TEST(SessionLaneExecutor, UnderLoadEverySessionKeepsItsOrderAndEveryJobIsCounted)
{
    constexpr int sessionCount = 64;
    constexpr int rounds = 400;
    constexpr uint64_t shortStaleNanos = 1'000'000;
    constexpr std::size_t backlog = 2000;
    std::mutex mutex;
    std::vector<int> last(sessionCount, -1);
    std::atomic<int> outOfOrder{0};
    std::atomic<uint64_t> work{0};
    LaneExecutor executor(8, 2048, shortStaleNanos, [&](Work& w) {
        // A little work per job, so queues build up.
        uint64_t x = w.session;
        for (int i = 0; i < 2000; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
        }
        work.fetch_add(x & 1);
        if (w.sequence < 0) {
            return;  // maintenance
        }
        std::lock_guard guard(mutex);
        if (w.sequence <= last[w.session]) {
            outOfOrder.fetch_add(1);
        }
        last[w.session] = w.sequence;
    });

    std::size_t submitted = 0;
    for (int round = 0; round < rounds; ++round) {
        // Keep the lanes busy without letting them refuse nearly everything.
        const auto deadline = std::chrono::steady_clock::now() + defaultPatience;
        for (;;) {
            const auto t = executor.totals();
            if (submitted - (t.handledMedia + t.droppedByBackpressure + t.droppedStale) < backlog ||
                std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::yield();
        }
        std::vector<LaneExecutor::Job> jobs;
        const uint64_t now = SystemClock::shared().nowNanoseconds();
        for (uint64_t session = 0; session < sessionCount; ++session) {
            jobs.push_back(job(session, 2 * round, now));
            jobs.push_back(job(session, 2 * round + 1, 0));
        }
        submitted += jobs.size();
        executor.submit(std::move(jobs));
        if (round % 10 == 0) {
            executor.submitMaintenance({job(round % sessionCount, -1)});
        }
    }
    executor.shutdown();

    const auto totals = executor.totals();
    EXPECT_EQ(outOfOrder.load(), 0);
    EXPECT_EQ(submitted, totals.handledMedia + totals.droppedByBackpressure + totals.droppedStale);
    EXPECT_GT(totals.handledMedia, 0u);
    EXPECT_LE(totals.deepestPending, executor.maxPendingPerLane());
}

}  // namespace
}  // namespace rudodivo
