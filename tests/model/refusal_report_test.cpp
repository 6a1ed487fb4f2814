// The journal line of what the engine's limits refused: only the counts that
// grew since the line before, in the words of the journal.

#include <gtest/gtest.h>

#include "model/refusal_report.h"

namespace rudodivo {
namespace {

// One report object is used for all four calls, because lineFor compares the totals it is given
// with those of the call before. The expected texts therefore depend on the order of the calls.
TEST(RefusalReport, NamesOnlyWhatGrewSinceTheLineBefore)
{
    RefusalReport report;
    // Totals of zero on a first call give no line at all, not one with an empty list.
    EXPECT_EQ(report.lineFor({{"pings over their host's rate", 0}, {"key exchanges over their host's rate", 0}}),
              std::nullopt);
    EXPECT_EQ(report.lineFor({{"pings over their host's rate", 71495}, {"key exchanges over their host's rate", 0}}),
              "refused since the last report: pings over their host's rate 71495");
    EXPECT_EQ(report.lineFor({{"pings over their host's rate", 71495}, {"key exchanges over their host's rate", 0}}),
              std::nullopt);
    // The first counter went from 71495 to 71500 and shows as 5; the second went from 0 to 12.
    // Parts keep the order in which they were passed.
    EXPECT_EQ(report.lineFor({{"pings over their host's rate", 71500}, {"key exchanges over their host's rate", 12}}),
              "refused since the last report: pings over their host's rate 5 \u00B7 "
              "key exchanges over their host's rate 12");
}

TEST(RefusalReport, ACounterThatStartedAgainCountsFromZero)
{
    // A total below the remembered one means the counter restarted: after 900, a total of 30 is
    // reported as 30, not as a negative or wrapped difference.
    RefusalReport report;
    report.lineFor({{"logins with the check queue full", 900}});
    EXPECT_EQ(report.lineFor({{"logins with the check queue full", 30}}),
              "refused since the last report: logins with the check queue full 30");
}

TEST(RefusalReport, TheEngineAloneGivesTheMediaCountsAndTheControlPlaneAddsItsOwn)
{
    MediaDispatchStats media;
    media.keyExchangeBudgetDrops = 7;
    media.loginHostBusyDrops = 2;
    ControlPlaneStats control;
    control.credentialCheckBudgetDrops = 3;
    control.attemptWindowDrops = 11;
    ControlConnectionStats connections;
    connections.hostCapDrops = 5428;
    connections.open = 79;  // not a refusal

    // Each case needs a fresh report, since a shared one would already have counted the 7 and the
    // 2.
    RefusalReport engineOnly;
    EXPECT_EQ(engineOnly.lineFor(refusalTotals(media, nullptr, nullptr)),
              "refused since the last report: key exchanges over the strangers' budget 7 \u00B7 "
              "logins of hosts with checks under way 2");
    RefusalReport both;
    EXPECT_EQ(both.lineFor(refusalTotals(media, &control, &connections)),
              "refused since the last report: key exchanges over the strangers' budget 7 \u00B7 "
              "logins of hosts with checks under way 2 \u00B7 control connections over their host's cap 5428 \u00B7 "
              "password checks over the budget 3 \u00B7 attempts over their host's 10 s window 11");
}

}  // namespace
}  // namespace rudodivo
