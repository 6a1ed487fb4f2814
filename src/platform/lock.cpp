#include "platform/lock.h"

#include <system_error>

namespace rudodivo {

namespace {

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

Lock::Lock(Waiters waiters)
{
    if (waiters == Waiters::lendPriority)
        lendsPriority_ = initPriorityLending(mutex_);
}

Lock::~Lock()
{
    pthread_mutex_destroy(&mutex_);
}

void Lock::lock()
{
    if (const int error = pthread_mutex_lock(&mutex_); error != 0)
        throw std::system_error(error, std::generic_category(), "lock");
}

}  // namespace rudodivo
