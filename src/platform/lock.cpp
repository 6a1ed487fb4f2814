#include "platform/lock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace rudodivo {

namespace {

constexpr int highestLockOrder = 31;

// The ranked locks the thread holds: bit n set while one of order n is
// held, with its name.
struct HeldRanks {
    uint32_t mask = 0;
    const char* names[highestLockOrder + 1] = {};
};

thread_local HeldRanks heldRanks;

// Makes `mutex` one whose waiters lend the holder their priority, when the
// system has them; otherwise a plain one, and false.
bool initPriorityLending(pthread_mutex_t& mutex)
{
    pthread_mutexattr_t attributes;
    bool made = pthread_mutexattr_init(&attributes) == 0;
    if (made) {
        made = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0 &&
               pthread_mutex_init(&mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
    }
    if (!made)
        pthread_mutex_init(&mutex, nullptr);
    return made;
}

}  // namespace

Lock::Lock(Waiters waiters, LockRank rank) : rank_(rank)
{
    if (rank_.order < 0 || rank_.order > highestLockOrder)
        throw std::invalid_argument("lock order out of range");
    if (waiters == Waiters::lendPriority)
        lendsPriority_ = initPriorityLending(mutex_);
}

Lock::~Lock()
{
    pthread_mutex_destroy(&mutex_);
}

void Lock::lock()
{
#ifndef NDEBUG
    if (rank_.order != 0)
        checkOrder();
#endif
    if (const int error = pthread_mutex_lock(&mutex_); error != 0)
        throw std::system_error(error, std::generic_category(), "lock");
#ifndef NDEBUG
    if (rank_.order != 0)
        noteTaken();
#endif
}

void Lock::checkOrder() const
{
    const uint32_t sameOrLater = heldRanks.mask >> rank_.order;
    if (sameOrLater == 0)
        return;
    int latest = highestLockOrder;
    while ((heldRanks.mask & (1u << latest)) == 0)
        --latest;
    std::fprintf(stderr, "lock order broken: %s (order %d) taken while holding %s (order %d)\n", rank_.name,
                 rank_.order, heldRanks.names[latest], latest);
    std::abort();
}

void Lock::noteTaken() const
{
    heldRanks.mask |= 1u << rank_.order;
    heldRanks.names[rank_.order] = rank_.name;
}

void Lock::noteReleased() const
{
    heldRanks.mask &= ~(1u << rank_.order);
}

}  // namespace rudodivo
