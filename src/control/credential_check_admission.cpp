#include "control/credential_check_admission.h"

namespace rudodivo {

CredentialCheckAdmission::Verdict CredentialCheckAdmission::verdict(const std::string& host, bool known) const
{
    const auto found = byHost_.find(host);
    if (found != byHost_.end() && found->second >= perHostLimit) {
        return Verdict::hostBusy;
    }
    if (underWay_ >= budget || (!known && strangersUnderWay_ >= strangerBudget)) {
        return Verdict::budgetFull;
    }
    return Verdict::admitted;
}

CredentialCheckAdmission::Verdict CredentialCheckAdmission::admit(const std::string& host, bool known)
{
    if (const Verdict refused = verdict(host, known); refused != Verdict::admitted) {
        return refused;
    }
    ++byHost_[host];
    ++underWay_;
    if (!known) {
        ++strangersUnderWay_;
    }
    return Verdict::admitted;
}

void CredentialCheckAdmission::finished(const std::string& host, bool known)
{
    const auto found = byHost_.find(host);
    if (found == byHost_.end()) {
        return;
    }
    if (--found->second < 1) {
        byHost_.erase(found);
    }
    if (underWay_ > 0) {
        --underWay_;
    }
    if (!known && strangersUnderWay_ > 0) {
        --strangersUnderWay_;
    }
}

}  // namespace rudodivo
