#include "control/credential_check_admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace rudodivo {
namespace {

using Verdict = CredentialCheckAdmission::Verdict;
using Origin = CredentialCheckAdmission::Origin;
using namespace std::chrono_literals;

// An instant of the wall clock, some time after its epoch.
const CredentialCheckAdmission::TimePoint admissionEpoch = CredentialCheckAdmission::TimePoint{} + 1'000'000s;

// A request as the control plane makes it: asks, and counts a check when let
// in.
Verdict ask(CredentialCheckAdmission& admission, const Origin& origin, CredentialCheckAdmission::TimePoint now)
{
    const Verdict verdict = admission.verdict(origin, now);
    if (verdict == Verdict::admitted) {
        EXPECT_EQ(admission.admit(origin), Verdict::admitted) << origin.host;
    }
    return verdict;
}

TEST(CredentialCheckAdmission, AHostHasTwoChecksStrangersEightAndAllHostsTen)
{
    CredentialCheckAdmission admission;
    const struct {
        Origin origin;
        Verdict verdict;
    } steps[] = {
        {{"192.0.2.1", "192.0.2.0/24", false}, Verdict::admitted},
        {{"192.0.2.1", "192.0.2.0/24", false}, Verdict::admitted},
        {{"192.0.2.1", "192.0.2.0/24", false}, Verdict::hostBusy},
        {{"2001:db8::/64", "2001:db8::/64", false}, Verdict::admitted},
        {{"2001:db8::/64", "2001:db8::/64", false}, Verdict::admitted},
        {{"2001:db8::/64", "2001:db8::/64", false}, Verdict::hostBusy},
        {{"192.0.2.2", "192.0.2.0/24", false}, Verdict::admitted},
        {{"192.0.2.3", "192.0.2.0/24", false}, Verdict::admitted},
        {{"192.0.2.4", "192.0.2.0/24", false}, Verdict::admitted},
        {{"192.0.2.5", "192.0.2.0/24", false}, Verdict::admitted},
        // Eight strangers' checks: the last two places are the known hosts'.
        {{"192.0.2.6", "192.0.2.0/24", false}, Verdict::budgetFull},
        {{"198.51.100.1", "198.51.100.0/24", true}, Verdict::admitted},
        {{"198.51.100.1", "198.51.100.0/24", true}, Verdict::admitted},
        {{"198.51.100.2", "198.51.100.0/24", true}, Verdict::budgetFull},
        {{"192.0.2.1", "192.0.2.0/24", false}, Verdict::hostBusy},
    };
    for (const auto& step : steps) {
        // Asking first counts no check and answers as admitting does.
        EXPECT_EQ(admission.verdict(step.origin, admissionEpoch), step.verdict) << step.origin.host;
        EXPECT_EQ(admission.admit(step.origin), step.verdict) << step.origin.host;
    }
    EXPECT_EQ(admission.underWay(), 10u);
    // A known host's check is answered: a place for a known host only.
    admission.finished({"198.51.100.1", "198.51.100.0/24", true});
    EXPECT_EQ(ask(admission, {"192.0.2.6", "192.0.2.0/24", false}, admissionEpoch), Verdict::budgetFull);
    EXPECT_EQ(ask(admission, {"198.51.100.2", "198.51.100.0/24", true}, admissionEpoch), Verdict::admitted);
    // A stranger's is answered: the same host, or another, may start one.
    admission.finished({"192.0.2.1", "192.0.2.0/24", false});
    EXPECT_EQ(ask(admission, {"192.0.2.6", "192.0.2.0/24", false}, admissionEpoch), Verdict::admitted);
    EXPECT_EQ(ask(admission, {"192.0.2.1", "192.0.2.0/24", false}, admissionEpoch), Verdict::budgetFull);
}

// A password spread from the hosts of one network holds the strangers' eight
// places, each host its two.
void fillWithSpread(CredentialCheckAdmission& admission)
{
    for (const char* host : {"10.1.1.1", "10.1.1.2", "10.1.1.3", "10.1.1.4"}) {
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(ask(admission, {host, "10.1.1.0/24", false}, admissionEpoch), Verdict::admitted) << host;
        }
    }
}

const Origin newConsole{"192.0.2.7", "192.0.2.0/24", false};

// The spread holds the strangers' places and asks on from fresh hosts, and a
// new console asks too: both are refused and wait their networks' turns, the
// spread's first. Then one of the spread's checks is answered.
void spreadAndConsoleInLine(CredentialCheckAdmission& admission)
{
    fillWithSpread(admission);
    EXPECT_EQ(ask(admission, {"10.1.1.9", "10.1.1.0/24", false}, admissionEpoch), Verdict::budgetFull);
    EXPECT_EQ(ask(admission, newConsole, admissionEpoch + 100ms), Verdict::budgetFull);
    admission.finished({"10.1.1.1", "10.1.1.0/24", false});
}

TEST(CredentialCheckAdmission, ANetworkSpreadingWrongPasswordsTakesOnePlaceInTurnAndANewConsoleTheNext)
{
    CredentialCheckAdmission admission;
    spreadAndConsoleInLine(admission);
    // The place that came free is the spread's turn.
    EXPECT_EQ(ask(admission, {"10.1.1.9", "10.1.1.0/24", false}, admissionEpoch + 200ms), Verdict::admitted);
    EXPECT_EQ(ask(admission, {"10.1.1.10", "10.1.1.0/24", false}, admissionEpoch + 210ms), Verdict::budgetFull);

    // The next is the console's: the spread, asking many times meanwhile, is
    // refused, and the console's next try a second later gets the place.
    admission.finished({"10.1.1.2", "10.1.1.0/24", false});
    for (int i = 0; i < 20; ++i) {
        const std::string host = "10.1.1." + std::to_string(20 + i);
        EXPECT_EQ(ask(admission, {host, "10.1.1.0/24", false}, admissionEpoch + 300ms + i * 10ms), Verdict::budgetFull)
            << host;
    }
    EXPECT_EQ(ask(admission, newConsole, admissionEpoch + 1100ms), Verdict::admitted);
    EXPECT_EQ(admission.underWay(), 8u);
}

TEST(CredentialCheckAdmission, APlaceKeptForANetworkThatStoppedAskingGoesToTheNextAfterThreeSeconds)
{
    CredentialCheckAdmission admission;
    fillWithSpread(admission);
    EXPECT_EQ(ask(admission, newConsole, admissionEpoch), Verdict::budgetFull);
    admission.finished({"10.1.1.1", "10.1.1.0/24", false});
    // The console does not come back: its place is kept for three seconds
    // from its last try, then the spread may take it.
    EXPECT_EQ(ask(admission, {"10.1.1.9", "10.1.1.0/24", false}, admissionEpoch + 2900ms), Verdict::budgetFull);
    EXPECT_EQ(ask(admission, {"10.1.1.9", "10.1.1.0/24", false}, admissionEpoch + 3100ms), Verdict::admitted);
}

TEST(CredentialCheckAdmission, ATurnIsSpentByAskingEvenByARequestThatGoesNoFurther)
{
    CredentialCheckAdmission admission;
    spreadAndConsoleInLine(admission);
    // The spread's turn: its request is let in but never checked (its body
    // does not open, say).
    EXPECT_EQ(admission.verdict({"10.1.1.9", "10.1.1.0/24", false}, admissionEpoch + 200ms), Verdict::admitted);
    // The place goes to the console next, not to the spread again.
    EXPECT_EQ(ask(admission, {"10.1.1.10", "10.1.1.0/24", false}, admissionEpoch + 300ms), Verdict::budgetFull);
    EXPECT_EQ(ask(admission, newConsole, admissionEpoch + 1100ms), Verdict::admitted);
}

TEST(CredentialCheckAdmission, KnownHostsTakeFreePlacesWithoutWaitingForStrangersTurns)
{
    CredentialCheckAdmission admission;
    fillWithSpread(admission);
    EXPECT_EQ(ask(admission, {"192.0.2.7", "192.0.2.0/24", false}, admissionEpoch), Verdict::budgetFull);
    // The known hosts' two places, and a stranger's that comes free: the
    // known host does not wait behind the strangers' line.
    EXPECT_EQ(ask(admission, {"198.51.100.1", "198.51.100.0/24", true}, admissionEpoch), Verdict::admitted);
    EXPECT_EQ(ask(admission, {"198.51.100.1", "198.51.100.0/24", true}, admissionEpoch), Verdict::admitted);
    admission.finished({"10.1.1.1", "10.1.1.0/24", false});
    EXPECT_EQ(ask(admission, {"198.51.100.2", "198.51.100.0/24", true}, admissionEpoch), Verdict::admitted);
    // All ten are under way: the console's turn waits for room.
    EXPECT_EQ(ask(admission, {"192.0.2.7", "192.0.2.0/24", false}, admissionEpoch), Verdict::budgetFull);
}

}  // namespace
}  // namespace rudodivo
