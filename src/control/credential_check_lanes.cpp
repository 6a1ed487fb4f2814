#include "control/credential_check_lanes.h"

#include <mutex>
#include <utility>

namespace rudodivo {

void CredentialCheckLanes::put(bool known, Check check)
{
    std::lock_guard guard(lock_);
    (known ? known_ : strangers_).push_back(std::move(check));
}

CredentialCheckLanes::Check CredentialCheckLanes::take()
{
    std::lock_guard guard(lock_);
    std::deque<Check>& lane = known_.empty() ? strangers_ : known_;
    if (lane.empty()) {
        return {};
    }
    Check first = std::move(lane.front());
    lane.pop_front();
    return first;
}

}  // namespace rudodivo
