/*
 * Sends each check to one of two pools and holds a stranger's back, on its own lane thread, while
 * known hosts' checks are counted as pending or until the yield runs out.
 */
#include "control/credential_check_lanes.h"

#include <utility>

namespace rudodivo {

void CredentialCheckLanes::run(bool known, std::function<void()> check)
{
    if (!known) {
        strangerLane_.async([this, check = std::move(check)] {
            yieldToKnownHosts();
            check();
        });
        return;
    }
    {
        // Counted before it is queued, so that strangers also yield to a known host's check still
        // waiting for a thread.
        std::lock_guard guard(mutex_);
        ++knownChecksPending_;
    }
    knownLane_.async([this, check = std::move(check)] {
        // Counted down however the check ends.
        struct Done {
            CredentialCheckLanes& lanes;
            ~Done()
            {
                {
                    std::lock_guard guard(lanes.mutex_);
                    --lanes.knownChecksPending_;
                }
                lanes.knownChecksDone_.notify_all();
            }
        } done{*this};
        check();
    });
}

void CredentialCheckLanes::yieldToKnownHosts()
{
    std::unique_lock guard(mutex_);
    (void)knownChecksDone_.wait_for(guard, strangerYield_, [&] { return knownChecksPending_ == 0; });
}

}  // namespace rudodivo
