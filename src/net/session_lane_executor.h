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
// `handle` given at construction.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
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
            lanes_.push_back(std::make_shared<Lane>(i));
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

    // How many emptied job vectors the lanes keep for takeJobVector().
    static constexpr std::size_t keptJobVectors = 8;

    // An empty job vector to fill for submit(): one a lane has run and kept,
    // with its storage, or a new one when none is kept. Handing the storage
    // back and forth spares the submitting thread an allocation (and the
    // running lane a free) per submission. Any thread.
    std::vector<Job> takeJobVector() { return core_->spares.take(); }

    // Queues media jobs. Refusals show only in the counters.
    void submit(std::vector<Job> jobs)
    {
        distribute(std::move(jobs), [this](const std::shared_ptr<Lane>& lane, std::vector<Job> group) {
            submitMedia(lane, std::move(group));
        });
    }

    // Queues maintenance jobs, replacing a lane's group that has not started yet.
    void submitMaintenance(std::vector<Job> jobs)
    {
        distribute(std::move(jobs), [this](const std::shared_ptr<Lane>& lane, std::vector<Job> group) {
            submitMaintenanceGroup(lane, std::move(group));
        });
    }

    // Waits until every lane has run what was queued on it before the call.
    // Must not be called from a lane's own queue.
    void waitUntilIdle()
    {
        for (auto& lane : lanes_) {
            lane->queue.sync([] {});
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
        Handle handle;
        uint64_t staleAfterNanos;
        std::shared_ptr<const Clock> clock;
        mutable SpareJobVectors spares;
    };

    struct Lane {
        explicit Lane(std::size_t index) : queue(laneLabelPrefix + std::to_string(index), ThreadQoS::userInitiated) {}

        Lock state;
        bool accepting = true;                               // (state)
        std::size_t pendingMedia = 0;                        // (state) accepted and not yet finished
        LaneCounters counters;                               // (state)
        std::optional<std::vector<Job>> pendingMaintenance;  // (state)
        bool maintenanceScheduled = false;                   // (state)
        // Last, so it drains before the fields above go away.
        SerialQueue queue;
    };

    template <class Submit>
    void distribute(std::vector<Job> jobs, Submit&& submitGroup)
    {
        if (jobs.empty()) {
            return;
        }
        const std::size_t count = lanes_.size();
        if (count == 1) {
            submitGroup(lanes_.front(), std::move(jobs));
            return;
        }
        std::vector<std::vector<Job>> groups(count);
        for (auto& job : jobs) {
            groups[laneIndex(job.sessionID, count)].push_back(std::move(job));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!groups[i].empty()) {
                submitGroup(lanes_[i], std::move(groups[i]));
            }
        }
    }

    void submitMedia(const std::shared_ptr<Lane>& lane, std::vector<Job> group)
    {
        const std::size_t n = group.size();
        {
            std::lock_guard guard(lane->state);
            // A group is taken whole or not at all.
            if (!lane->accepting || lane->pendingMedia + n > maxPendingPerLane_) {
                lane->counters.droppedByBackpressure += n;
                return;
            }
            lane->pendingMedia += n;
            lane->counters.deepestPending = std::max(lane->counters.deepestPending, lane->pendingMedia);
        }
        // One block for the whole group. The block owns what it uses, so it
        // stays sound even if it outlives the executor.
        auto shared = std::make_shared<std::vector<Job>>(std::move(group));
        lane->queue.async([core = core_, lane, shared] { runMedia(*core, *lane, *shared); });
    }

    static void runMedia(const Core& core, Lane& lane, std::vector<Job>& group)
    {
        std::size_t stale = 0;
        for (auto& job : group) {
            const uint64_t now = core.clock->nowNanoseconds();
            if (job.acceptedAtNanos != 0 && now - job.acceptedAtNanos > core.staleAfterNanos) {
                ++stale;
                continue;
            }
            core.handle(job.work);
        }
        {
            std::lock_guard guard(lane.state);
            lane.pendingMedia -= group.size();
            lane.counters.droppedStale += stale;
            lane.counters.handledMedia += group.size() - stale;
        }
        core.spares.give(group);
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
