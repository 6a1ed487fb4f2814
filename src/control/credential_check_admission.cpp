#include "control/credential_check_admission.h"

#include <algorithm>

namespace rudodivo {

std::size_t CredentialCheckAdmission::strangersRoom() const
{
    if (underWay_ >= budget || strangersUnderWay_ >= strangerBudget) {
        return 0;
    }
    return std::min(budget - underWay_, strangerBudget - strangersUnderWay_);
}

CredentialCheckAdmission::Verdict CredentialCheckAdmission::verdict(const Origin& origin, TimePoint now)
{
    const auto found = byHost_.find(origin.host);
    if (found != byHost_.end() && found->second >= perHostLimit) {
        return Verdict::hostBusy;
    }
    if (origin.known) {
        return underWay_ < budget ? Verdict::admitted : Verdict::budgetFull;
    }
    if (!strangerTurns_.mayTake(origin.network, strangersRoom(), now)) {
        strangerTurns_.refused(origin.network, now);
        return Verdict::budgetFull;
    }
    return Verdict::admitted;
}

CredentialCheckAdmission::Verdict CredentialCheckAdmission::admit(const Origin& origin, TimePoint now)
{
    if (const Verdict refused = verdict(origin, now); refused != Verdict::admitted) {
        return refused;
    }
    ++byHost_[origin.host];
    ++underWay_;
    if (!origin.known) {
        ++strangersUnderWay_;
        strangerTurns_.took(origin.network);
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
