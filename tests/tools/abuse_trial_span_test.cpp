// Which of the consoles' tries a span of an abuse trial counts: those under
// way at any moment of it, but none that was under way while the host was
// down for its restart.

#include <gtest/gtest.h>

#include "abuse/trial_span.h"

namespace rudodivo::testing {
namespace {

using Clock = TrialSpan::Clock;

Clock::time_point at(double seconds)
{
    return Clock::time_point() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct SpanTry {
    const char* name;
    double began;
    double seconds;
    bool counts;
};

class AbuseTrialSpan : public ::testing::TestWithParam<SpanTry> {};

// The attack's first half runs from 10 s to 20 s; the host is down from 20 s
// to 21 s.
TEST_P(AbuseTrialSpan, CountsTriesUnderWayInItButNotThroughTheRestart)
{
    const TrialSpan beforeRestart{{at(10), at(20)}, TrialSpan::Interval{at(20), at(21)}};
    EXPECT_EQ(beforeRestart.counts(at(GetParam().began), GetParam().seconds), GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(Tries, AbuseTrialSpan,
                         ::testing::Values(SpanTry{"Within", 12, 1, true},
                                           SpanTry{"BeganBeforeAndWaitedIntoIt", 9, 1.5, true},
                                           SpanTry{"EndedBeforeIt", 8, 1.5, false},
                                           SpanTry{"EndedJustBeforeTheRestart", 18, 1.9, true},
                                           SpanTry{"WaitedThroughTheRestart", 19, 1.5, false},
                                           SpanTry{"BeganWhileTheHostWasDown", 20.5, 0.2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rudodivo::testing
