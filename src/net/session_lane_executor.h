#pragma once

// Runs per-session work off the engine's network queue on a fixed set of
// serial lanes: the work of one session always runs in order on one lane,
// while different sessions run in parallel on different lanes.
//
// Media work is bounded per lane (a group that would overflow the lane is
// refused whole) and dropped at its turn when it waited too long since the
// engine accepted it. Maintenance work is coalesced: a lane holds at most one
// waiting maintenance group, always the newest.
//
// The executor never looks inside a work value; it hands each one to the
// `handle` given at construction. Media work values are destroyed on the
// thread that submits to their lane next (or in waitUntilIdle()), not on the
// lane: what they hold is freed by the thread that made it. Submitting
// allocates nothing once the lanes' vectors have grown to the traffic.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/named_thread.h"
#include "platform/serial_queue.h"

namespace rudodivo {

template <class T>
class SessionLaneExecutor final {
public:
    // The least media work a lane may hold, however small the total limit.
    static constexpr std::size_t minPendingPerLane = 64;
    static constexpr const char* laneLabelPrefix = "rudodivo.inbound.lane.";

    struct Job {
        uint64_t sessionID = 0;
        // Monotonic nanoseconds when the engine accepted the work; 0 = never stale.
        uint64_t acceptedAtNanos = 0;
        T work;
    };

    struct LaneCounters {
        std::size_t deepestPending = 0;         // most media jobs queued or running at once
        std::size_t droppedByBackpressure = 0;  // media jobs refused at submission
        std::size_t droppedStale = 0;           // media jobs dropped at their turn
        std::size_t handledMedia = 0;           // media jobs whose work ran
    };

    // Over all lanes: the largest deepestPending and the sums of the rest.
    struct Totals {
        std::size_t deepestPending = 0;
        std::size_t droppedByBackpressure = 0;
        std::size_t droppedStale = 0;
        std::size_t handledMedia = 0;
    };

    using Handle = std::function<void(T&)>;

    // max(laneCount, 1) lanes, each holding at most
    // max(ceil(max(totalPendingLimit, 1) / lanes), 64) media jobs.
    SessionLaneExecutor(int laneCount, int totalPendingLimit, uint64_t staleAfterNanos, Handle handle,
                        std::shared_ptr<const Clock> clock = {})
        : core_(std::make_shared<const Core>(
              std::move(handle), staleAfterNanos,
              clock ? std::move(clock) : std::shared_ptr<const Clock>(&SystemClock::shared(), [](const Clock*) {})))
    {
        const std::size_t lanes = static_cast<std::size_t>(std::max(laneCount, 1));
        const std::size_t total = static_cast<std::size_t>(std::max(totalPendingLimit, 1));
        maxPendingPerLane_ = std::max((total + lanes - 1) / lanes, minPendingPerLane);
        lanes_.reserve(lanes);
        for (std::size_t i = 0; i < lanes; ++i) {
            lanes_.push_back(std::make_shared<Lane>(i, *core_));
        }
    }

    // Shuts down and waits for the work already queued.
    ~SessionLaneExecutor() { shutdown(); }

    SessionLaneExecutor(const SessionLaneExecutor&) = delete;
    SessionLaneExecutor& operator=(const SessionLaneExecutor&) = delete;

    // The handle for work values that run themselves with `perform()`, as the
    // engine's inbound media work does.
    static Handle performing()
    {
        return [](T& work) { work.perform(); };
    }

    std::size_t laneCount() const { return lanes_.size(); }
    std::size_t maxPendingPerLane() const { return maxPendingPerLane_; }

    static std::size_t laneIndex(uint64_t sessionID, std::size_t laneCount)
    {
        return static_cast<std::size_t>(sessionID % static_cast<uint64_t>(laneCount));
    }

    // How many emptied job vectors the executor keeps for takeJobVector().
    static constexpr std::size_t keptJobVectors = 8;

    // An empty job vector to fill for submit(): one an earlier submission
    // emptied, with its storage, or a new one when none is kept. Handing the
    // storage back spares the submitting thread an allocation per
    // submission. Any thread.
    std::vector<Job> takeJobVector() { return core_->spares.take(); }

    // Queues media jobs. Refusals show only in the counters. The jobs are
    // moved onto their lanes; `jobs` keeps its storage for takeJobVector().
    // The work values the lanes have run since the last submission to them
    // are destroyed here, on the submitting thread, rather than on the lane:
    // the memory they hold goes back to the thread that allocated it.
    void submit(std::vector<Job> jobs)
    {
        if (jobs.empty()) {
            core_->spares.give(jobs);  // a batch with no media still hands its storage back
            return;
        }
        const std::size_t count = lanes_.size();
        for (std::size_t i = 0; i < count; ++i) {
            submitMedia(*lanes_[i], jobs, i, count);
        }
        jobs.clear();  // the moved-from jobs and the spent ones collected above
        core_->spares.give(jobs);
    }

    // Queues maintenance jobs, replacing a lane's group that has not started yet.
    void submitMaintenance(std::vector<Job> jobs)
    {
        if (jobs.empty()) {
            return;
        }
        const std::size_t count = lanes_.size();
        if (count == 1) {
            submitMaintenanceGroup(lanes_.front(), std::move(jobs));
            return;
        }
        std::vector<std::vector<Job>> groups(count);
        for (auto& job : jobs) {
            groups[laneIndex(job.sessionID, count)].push_back(std::move(job));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!groups[i].empty()) {
                submitMaintenanceGroup(lanes_[i], std::move(groups[i]));
            }
        }
    }

    // Waits until every lane has run what was queued on it before the call.
    // Must not be called from a lane's own queue.
    void waitUntilIdle()
    {
        for (auto& lane : lanes_) {
            // A run that finds more work queued after it queues the next run
            // behind it: the second pass waits for that one too.
            for (int pass = 0; pass < 2; ++pass) {
                lane->queue.sync([] {});
            }
            // Nothing the lane has run stays held once idle.
            std::vector<Job> spent;
            {
                std::lock_guard guard(lane->state);
                spent.swap(lane->spent);
            }
            core_->spares.give(spent);
        }
    }

    // Stops accepting work for good, drops waiting maintenance, and waits for
    // every block queued before it.
    void shutdown()
    {
        for (auto& lane : lanes_) {
            std::lock_guard guard(lane->state);
            lane->accepting = false;
            lane->pendingMaintenance.reset();
        }
        waitUntilIdle();
        // A run queued by a submission that raced with the refusal above
        // still runs before the lanes may go away.
        for (auto& lane : lanes_) {
            while (!lane->queue.isCurrent() && mediaRunQueued(*lane)) {
                lane->queue.sync([] {});
            }
        }
    }

    LaneCounters laneCounters(std::size_t index) const
    {
        Lane& lane = *lanes_.at(index);
        std::lock_guard guard(lane.state);
        return lane.counters;
    }

    Totals totals() const
    {
        Totals totals;
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            const LaneCounters counters = laneCounters(i);
            totals.deepestPending = std::max(totals.deepestPending, counters.deepestPending);
            totals.droppedByBackpressure += counters.droppedByBackpressure;
            totals.droppedStale += counters.droppedStale;
            totals.handledMedia += counters.handledMedia;
        }
        return totals;
    }

private:
    // Emptied job vectors kept with their storage, at most keptJobVectors.
    class SpareJobVectors {
    public:
        std::vector<Job> take()
        {
            std::lock_guard guard(lock_);
            if (kept_.empty()) {
                return {};
            }
            std::vector<Job> jobs = std::move(kept_.back());
            kept_.pop_back();
            return jobs;
        }

        // Keeps `jobs` (emptied here) unless enough are kept already.
        void give(std::vector<Job>& jobs)
        {
            jobs.clear();
            if (jobs.capacity() == 0) {
                return;
            }
            std::lock_guard guard(lock_);
            if (kept_.size() < keptJobVectors) {
                kept_.push_back(std::move(jobs));
            }
        }

    private:
        Lock lock_;
        std::vector<std::vector<Job>> kept_;  // (lock_)
    };

    struct Core {
        // Made in place by make_shared, which an aggregate allows only from
        // C++20 compilers that build aggregates from parentheses (not clang 14).
        Core(Handle handle, uint64_t staleAfterNanos, std::shared_ptr<const Clock> clock)
            : handle(std::move(handle)), staleAfterNanos(staleAfterNanos), clock(std::move(clock))
        {
        }

        Handle handle;
        uint64_t staleAfterNanos;
        std::shared_ptr<const Clock> clock;
        mutable SpareJobVectors spares;
    };

    // Media work of a lane passes through three vectors that keep their
    // storage: `waiting` (submitted, not yet taken by a run), the run's own
    // `running`, and `spent` (run, waiting for the next submission to this
    // lane to take it back and destroy it on the submitting thread). A run is
    // queued on the lane's serial queue only while none is queued or running,
    // and takes everything waiting at its start; maintenance blocks queued
    // meanwhile keep their place between runs.
    struct Lane {
        Lane(std::size_t index, const Core& core)
            : core(core), queue(laneLabelPrefix + std::to_string(index), ThreadQoS::userInitiated)
        {
        }

        const Core& core;
        Lock state;
        bool accepting = true;                               // (state)
        std::size_t pendingMedia = 0;                        // (state) accepted and not yet finished
        LaneCounters counters;                               // (state)
        std::vector<Job> waiting;                            // (state)
        std::vector<Job> spent;                              // (state)
        bool runQueued = false;                              // (state)
        std::optional<std::vector<Job>> pendingMaintenance;  // (state)
        bool maintenanceScheduled = false;                   // (state)
        std::vector<Job> running;                            // the lane's run only
        // Last, so it drains before the fields above go away.
        SerialQueue queue;
    };

    // Appends the jobs of `from` to `to` and leaves `from` empty; an empty
    // `to` takes `from`'s storage whole.
    static void moveJobs(std::vector<Job>& from, std::vector<Job>& to)
    {
        if (to.empty()) {
            to.swap(from);
            return;
        }
        std::move(from.begin(), from.end(), std::back_inserter(to));
        from.clear();  // moved-from: frees nothing
    }

    static bool mediaRunQueued(Lane& lane)
    {
        std::lock_guard guard(lane.state);
        return lane.runQueued;
    }

    // Moves the jobs of lane `index` of `count` out of `jobs` onto the lane,
    // all or none, and the lane's spent jobs into `jobs`.
    void submitMedia(Lane& lane, std::vector<Job>& jobs, std::size_t index, std::size_t count)
    {
        const auto mine = [index, count](const Job& job) { return laneIndex(job.sessionID, count) == index; };
        const auto n =
            count == 1 ? jobs.size() : static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), mine));
        if (n == 0) {
            return;
        }
        bool queueRun = false;
        {
            std::lock_guard guard(lane.state);
            // A group is taken whole or not at all.
            if (!lane.accepting || lane.pendingMedia + n > maxPendingPerLane_) {
                lane.counters.droppedByBackpressure += n;
                return;
            }
            lane.pendingMedia += n;
            lane.counters.deepestPending = std::max(lane.counters.deepestPending, lane.pendingMedia);
            // Whole vectors change places where they can: moving jobs one by
            // one costs more than the rest of the hand-off.
            if (n == jobs.size() && lane.waiting.empty()) {
                lane.waiting.swap(jobs);
            } else {
                for (auto& job : jobs) {
                    if (mine(job)) {
                        lane.waiting.push_back(std::move(job));
                    }
                }
            }
            moveJobs(lane.spent, jobs);
            queueRun = !std::exchange(lane.runQueued, true);
        }
        if (queueRun) {
            queueMediaRun(lane);
        }
    }

    // The block holds only the lane's address: small enough to be queued
    // without an allocation. Sound because shutdown() waits until no run is
    // queued before the lanes can go away, and a lane refuses work after it.
    static void queueMediaRun(Lane& lane)
    {
        lane.queue.async([target = &lane] { runMedia(*target); });
    }

    static void runMedia(Lane& lane)
    {
        {
            std::lock_guard guard(lane.state);
            lane.running.swap(lane.waiting);
        }
        std::size_t stale = 0;
        try {
            stale = handleRunning(lane);
        } catch (...) {
            // The lane goes on with its other work, as after any block that threw.
            finishMediaRun(lane, stale);
            throw;
        }
        finishMediaRun(lane, stale);
    }

    // Hands each job of the run to the handle, but those that waited too long.
    // Returns how many were stale.
    static std::size_t handleRunning(Lane& lane)
    {
        const Core& core = lane.core;
        std::size_t stale = 0;
        for (auto& job : lane.running) {
            const uint64_t now = core.clock->nowNanoseconds();
            if (job.acceptedAtNanos != 0 && now - job.acceptedAtNanos > core.staleAfterNanos) {
                ++stale;
                continue;
            }
            core.handle(job.work);
        }
        return stale;
    }

    // Counts the run, keeps its jobs for the submitter, and queues the next
    // run when more work came meanwhile.
    static void finishMediaRun(Lane& lane, std::size_t stale)
    {
        bool more = false;
        {
            std::lock_guard guard(lane.state);
            const std::size_t ran = lane.running.size();
            lane.pendingMedia -= ran;
            lane.counters.droppedStale += stale;
            lane.counters.handledMedia += ran - stale;
            moveJobs(lane.running, lane.spent);
            more = !lane.waiting.empty();
            lane.runQueued = more;
        }
        if (more) {
            queueMediaRun(lane);
        }
    }

    void submitMaintenanceGroup(const std::shared_ptr<Lane>& lane, std::vector<Job> group)
    {
        {
            std::lock_guard guard(lane->state);
            if (!lane->accepting) {
                return;
            }
            lane->pendingMaintenance = std::move(group);
            if (lane->maintenanceScheduled) {
                return;  // the run already queued or running picks it up
            }
            lane->maintenanceScheduled = true;
        }
        scheduleMaintenance(core_, lane);
    }

    static void scheduleMaintenance(std::shared_ptr<const Core> core, std::shared_ptr<Lane> lane)
    {
        Lane& target = *lane;
        target.queue.async([core, lane] { runOneMaintenanceBatch(core, lane); });
    }

    static void runOneMaintenanceBatch(const std::shared_ptr<const Core>& core, const std::shared_ptr<Lane>& lane)
    {
        std::vector<Job> group;
        {
            std::lock_guard guard(lane->state);
            if (!lane->accepting || !lane->pendingMaintenance) {
                lane->pendingMaintenance.reset();
                lane->maintenanceScheduled = false;
                return;
            }
            group = std::move(*lane->pendingMaintenance);
            lane->pendingMaintenance.reset();
        }
        for (auto& job : group) {
            core->handle(job.work);
        }
        {
            std::lock_guard guard(lane->state);
            if (!lane->accepting || !lane->pendingMaintenance) {
                lane->pendingMaintenance.reset();
                lane->maintenanceScheduled = false;
                return;
            }
        }
        scheduleMaintenance(core, lane);
    }

    std::shared_ptr<const Core> core_;
    std::size_t maxPendingPerLane_ = minPendingPerLane;
    std::vector<std::shared_ptr<Lane>> lanes_;
};

}  // namespace rudodivo
