#pragma once

// The credential checks admitted and waiting for the worker, in two lanes:
// checks of hosts a console has signed in from before are taken first, in
// the order they came; strangers' checks after them, in theirs. So a
// console that belongs waits behind the derivations already running, never
// behind a crowd of strangers' wrong passwords (whose number admission
// bounds, credential_check_admission.h).
//
// Each admitted check is put in a lane and one turn is given to the worker;
// a turn runs whichever check is first when it starts, so as many checks
// run as turns were given.
//
// Threads: put() on the control queue, take() on the worker's threads;
// guarded by a lock of its own, held only to move a check in or out.

#include <deque>
#include <functional>

#include "platform/lock.h"

namespace rudodivo {

class CredentialCheckLanes final {
public:
    using Check = std::function<void()>;

    // Queues `check`, in the known hosts' lane when `known`.
    void put(bool known, Check check);
    // The first check of the known hosts' lane, else of the strangers',
    // taken out; an empty function when none waits.
    Check take();

private:
    mutable Lock lock_;
    std::deque<Check> known_;      // (lock_)
    std::deque<Check> strangers_;  // (lock_)
};

}  // namespace rudodivo
