#include "control/credential_check_admission.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

using Verdict = CredentialCheckAdmission::Verdict;

TEST(CredentialCheckAdmission, AHostHasTwoChecksUnderWayAndAllHostsTenTogether)
{
    CredentialCheckAdmission admission;
    const struct {
        const char* host;
        Verdict verdict;
    } steps[] = {
        {"192.0.2.1", Verdict::admitted},     {"192.0.2.1", Verdict::admitted},
        {"192.0.2.1", Verdict::hostBusy},     {"2001:db8::/64", Verdict::admitted},
        {"2001:db8::/64", Verdict::admitted}, {"2001:db8::/64", Verdict::hostBusy},
        {"192.0.2.2", Verdict::admitted},     {"192.0.2.3", Verdict::admitted},
        {"192.0.2.4", Verdict::admitted},     {"192.0.2.5", Verdict::admitted},
        {"192.0.2.6", Verdict::admitted},     {"192.0.2.7", Verdict::admitted},
        {"192.0.2.8", Verdict::budgetFull},   {"192.0.2.1", Verdict::hostBusy},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(admission.admit(step.host), step.verdict) << step.host;
    }
    EXPECT_EQ(admission.underWay(), 10u);
    // One of the first host's checks is answered: it, and only it, may
    // start another; the budget is full again.
    admission.finished("192.0.2.1");
    EXPECT_EQ(admission.admit("192.0.2.8"), Verdict::admitted);
    EXPECT_EQ(admission.admit("192.0.2.1"), Verdict::budgetFull);
    admission.finished("192.0.2.8");
    EXPECT_EQ(admission.admit("192.0.2.1"), Verdict::admitted);
}

}  // namespace
}  // namespace rudodivo
