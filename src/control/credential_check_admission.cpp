/*
 * Answers from three running counts, per host, in all and for strangers, whether another
 * credential check may start. verdict() decides and settles the turns, admit() looks at the room
 * again before it counts, and finished() takes the check off. Each admitted check needs one
 * finished() with the same host and `known`, or the counts drift apart.
 */
#include "control/credential_check_admission.h"

#include <algorithm>

namespace rudodivo {

std::size_t CredentialCheckAdmission::strangersRoom() const
{
    if (underWay_ >= budget || strangersUnderWay_ >= strangerBudget) {
        return 0;
    }
    // The guard above keeps both unsigned differences from wrapping. With 5 checks under way, 4 of
    // them strangers', min(10 - 5, 8 - 4) leaves 4.
    return std::min(budget - underWay_, strangerBudget - strangersUnderWay_);
}

CredentialCheckAdmission::Verdict CredentialCheckAdmission::roomFor(const Origin& origin) const
{
    const auto found = byHost_.find(origin.host);
    if (found != byHost_.end() && found->second >= perHostLimit) {
        return Verdict::hostBusy;
    }
    const bool room = origin.known ? underWay_ < budget : strangersRoom() > 0;
    return room ? Verdict::admitted : Verdict::budgetFull;
}

CredentialCheckAdmission::Verdict CredentialCheckAdmission::verdict(const Origin& origin, TimePoint now)
{
    const Verdict room = roomFor(origin);
    // A stranger refused for the budget goes on, so that its network is noted below; a busy host
    // never touches the turns.
    if (origin.known || room == Verdict::hostBusy) {
        return room;
    }
    if (!strangerTurns_.mayTake(origin.network, strangersRoom(), now)) {
        strangerTurns_.refused(origin.network, now);
        return Verdict::budgetFull;
    }
    // Spent by asking: a request that goes no further (its attempt window,
    // a body that does not open) does not keep the place from the next.
    strangerTurns_.took(origin.network);
    return Verdict::admitted;
}

CredentialCheckAdmission::Verdict CredentialCheckAdmission::admit(const Origin& origin)
{
    if (const Verdict refused = roomFor(origin); refused != Verdict::admitted) {
        return refused;
    }
    ++byHost_[origin.host];
    ++underWay_;
    if (!origin.known) {
        ++strangersUnderWay_;
    }
    return Verdict::admitted;
}

void CredentialCheckAdmission::finished(const Origin& origin)
{
    const auto found = byHost_.find(origin.host);
    if (found == byHost_.end()) {
        return;
    }
    if (--found->second < 1) {
        byHost_.erase(found);
    }
    if (underWay_ > 0) {
        --underWay_;
    }
    if (!origin.known && strangersUnderWay_ > 0) {
        --strangersUnderWay_;
    }
}

}  // namespace rudodivo
