#include "control/credential_check_admission.h"

#include <gtest/gtest.h>

#include <string>

namespace rudodivo {
namespace {

using Verdict = CredentialCheckAdmission::Verdict;

TEST(CredentialCheckAdmission, AHostHasTwoChecksStrangersEightAndAllHostsTen)
{
    CredentialCheckAdmission admission;
    const struct {
        const char* host;
        bool known;
        Verdict verdict;
    } steps[] = {
        {"192.0.2.1", false, Verdict::admitted},
        {"192.0.2.1", false, Verdict::admitted},
        {"192.0.2.1", false, Verdict::hostBusy},
        {"2001:db8::/64", false, Verdict::admitted},
        {"2001:db8::/64", false, Verdict::admitted},
        {"2001:db8::/64", false, Verdict::hostBusy},
        {"192.0.2.2", false, Verdict::admitted},
        {"192.0.2.3", false, Verdict::admitted},
        {"192.0.2.4", false, Verdict::admitted},
        {"192.0.2.5", false, Verdict::admitted},
        // Eight strangers' checks: the last two places are the known hosts'.
        {"192.0.2.6", false, Verdict::budgetFull},
        {"198.51.100.1", true, Verdict::admitted},
        {"198.51.100.1", true, Verdict::admitted},
        {"198.51.100.2", true, Verdict::budgetFull},
        {"192.0.2.1", false, Verdict::hostBusy},
    };
    for (const auto& step : steps) {
        // Asking first counts nothing and answers as admitting does.
        EXPECT_EQ(admission.verdict(step.host, step.known), step.verdict) << step.host;
        EXPECT_EQ(admission.admit(step.host, step.known), step.verdict) << step.host;
    }
    EXPECT_EQ(admission.underWay(), 10u);
    // A known host's check is answered: a place for a known host only.
    admission.finished("198.51.100.1", true);
    EXPECT_EQ(admission.admit("192.0.2.6", false), Verdict::budgetFull);
    EXPECT_EQ(admission.admit("198.51.100.2", true), Verdict::admitted);
    // A stranger's is answered: the same host, or another, may start one.
    admission.finished("192.0.2.1", false);
    EXPECT_EQ(admission.admit("192.0.2.6", false), Verdict::admitted);
    EXPECT_EQ(admission.admit("192.0.2.1", false), Verdict::budgetFull);
}

}  // namespace
}  // namespace rudodivo
