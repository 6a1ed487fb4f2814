#pragma once

// Gives the memory that the control plane's closed connections held back to
// the system. glibc keeps what its arenas free for later use and returns
// only the free top of each: after 8,192 connections each holding a request
// of 16 KiB had closed, the process stayed 140 MiB larger, although all of
// it was free. malloc_trim() returns the free pages of every arena; it walks
// them all and holds each arena's lock meanwhile, so it runs after a burst
// (heap_return_schedule.h) on a thread of its own at the utility class
// ("rudodivo.control.trim"), never on the reactor or the control queue.
//
// Threads: connectionEnded() on the queue given at creation; the trim runs on
// the trimming executor.
// Ownership: shared; the queue's delayed checks hold it weakly, and its own
// trimming thread is joined when it goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "control/heap_return_schedule.h"
#include "platform/executor.h"

namespace rudodivo {

class HeapReturn final : public std::enable_shared_from_this<HeapReturn> {
public:
    using Trim = std::function<void()>;

    // What one served connection holds beside its request's bytes: its
    // objects, closures and table entries (6,144 idle connections grew the
    // engine host by about 13 MiB, some 2 KiB each).
    static constexpr std::size_t connectionFootprint = 2048;

    static constexpr const char* trimmerLabel = "rudodivo.control.trim";

    // Checks on `queue`, trims on `trimmer` (a thread of its own unless
    // given) with `trim` (malloc_trim(0) unless given).
    static std::shared_ptr<HeapReturn> create(std::shared_ptr<Executor> queue,
                                              std::shared_ptr<Executor> trimmer = nullptr, Trim trim = nullptr);

    HeapReturn(const HeapReturn&) = delete;
    HeapReturn& operator=(const HeapReturn&) = delete;

    // On the queue: a connection that had received `requestBytes` has let
    // go of them and of itself.
    void connectionEnded(std::size_t requestBytes);

private:
    HeapReturn(std::shared_ptr<Executor> queue, std::shared_ptr<Executor> trimmer, Trim trim);
    HeapReturnSchedule::Time now() const;
    // Asks for a check at the schedule's next time, unless one is asked for
    // no later.
    void scheduleCheck();
    void check();

    const std::shared_ptr<Executor> queue_;
    const std::shared_ptr<Executor> trimmer_;
    const Trim trim_;
    // Only on the queue.
    HeapReturnSchedule schedule_;
    std::optional<HeapReturnSchedule::Time> pendingAt_;
    // Tells the check asked for last from those it replaced.
    uint64_t checkGeneration_ = 0;
};

}  // namespace rudodivo
