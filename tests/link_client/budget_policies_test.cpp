/*
 * Checks the arithmetic behind the connection's loss, latency, buffer and packet-rate figures.
 * Loss accounting is tested by hand-made sequences and then by random streams, whose readings must
 * equal, character for character, those of a separate Python model. The remaining tests put tables
 * of inputs through stateless policy functions, with attention to thresholds, zero divisors,
 * negative values and NaN, so that a bad measurement still yields a defined figure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "link_client/korvel_connection_metric_policy.h"
#include "link_client/korvel_loss_accounting_state.h"
#include "link_client/korvel_metric_policy.h"
#include "link_client/korvel_rx_budget_policy.h"
#include "link_client/korvel_tx_budget_policy.h"
#include "support/run_command.h"
#include "support/scratch_directory.h"

namespace rudodivo::link {
namespace {

// NaN compares false with everything, so a plain threshold test or clamp can let it through;
// several tables use it to pin the chosen result.
const double nan = std::numeric_limits<double>::quiet_NaN();

KorvelLossAccountingState recorded(const std::vector<uint32_t>& sequences)
{
    KorvelLossAccountingState state;
    for (uint32_t s : sequences)
        state.recordReceived(s);
    return state;
}

TEST(LossAccountingStateTest, CountsGapsDuplicatesWrapsAndLatePackets)
{
    // Expected packets span the first to the highest number: 103 - 100 + 1 = 4, with 3 received
    // and 1 lost. The repeated 103 counts as received, so a duplicate can hide a loss.
    auto state = recorded({100, 101, 103});
    EXPECT_EQ(state.expectedPackets(), 4);
    EXPECT_EQ(state.receivedCount, 3);
    EXPECT_EQ(state.lostPackets(), 1);
    state.recordReceived(103);
    EXPECT_EQ(state.receivedCount, 4);
    EXPECT_EQ(state.lostPackets(), 0);

    // The span crosses from 0xFFFFFFFF to 0. One cycle is counted, so the expected number stays 4
    // rather than going negative.
    const auto wrapped = recorded({0xFFFFFFFE, 0xFFFFFFFF, 0, 1});
    EXPECT_EQ(wrapped.cycles, 1u);
    EXPECT_EQ(wrapped.expectedPackets(), 4);
    EXPECT_EQ(wrapped.lostPackets(), 0);

    // Going from 100 to 10 is a step of nearly 2^32 forwards, so it is taken as late: it is
    // counted as received but moves neither the highest number nor the expected count.
    const auto late = recorded({100, 10});
    EXPECT_EQ(late.maxSequence, 100u);
    EXPECT_EQ(late.receivedCount, 2);
    EXPECT_EQ(late.expectedPackets(), 1);

    // The largest forward step still counts; one more is a late packet.
    EXPECT_EQ(recorded({0, 0x7FFFFFFE}).maxSequence, 0x7FFFFFFEu);
    EXPECT_EQ(recorded({0, 0x7FFFFFFF}).maxSequence, 0u);

    KorvelLossAccountingState empty;
    EXPECT_EQ(empty.expectedPackets(), 0);
    EXPECT_EQ(empty.lostPackets(), 0);
    // Nothing was expected, so the fraction has to be 0 rather than the result of 0 / 0.
    EXPECT_EQ(empty.consumeIntervalFractionLost(), 0);
}

TEST(LossAccountingStateTest, IntervalReadingsStartAfresh)
{
    auto state = recorded({1, 2, 3, 4, 5, 6, 7, 10});  // 10 expected, 8 received
    // Two of ten are missing, hence 0.2. Reading also moves the starting point of the interval, so
    // a second reading without new packets gives 0.
    EXPECT_DOUBLE_EQ(state.consumeIntervalFractionLost(), 0.2);
    EXPECT_EQ(state.consumeIntervalFractionLost(), 0);
    for (uint32_t s = 11; s <= 20; ++s)
        state.recordReceived(s);
    state.recordReceived(20);
    state.recordReceived(19);  // 10 more expected, 12 more received
    // Ten more expected against twelve received would be a negative loss, which reads as 0. The
    // prior counts still move on: 10 + 10 = 20 expected and 8 + 12 = 20 received.
    EXPECT_EQ(state.consumeIntervalFractionLost(), 0);
    EXPECT_EQ(state.expectedPrior, 20);
    EXPECT_EQ(state.receivedPrior, 20);
}

// Random streams near the wrap with losses, reordering, duplicates and
// stragglers from far back; each scenario's readings must match the model.
std::string randomScenario(std::mt19937& random)
{
    std::uniform_int_distribution<int> event(0, 99);
    std::uniform_int_distribution<uint32_t> startBack(0, 3000);
    // Unsigned subtraction puts the start up to 3000 numbers before the wrap, and the 4000 steps
    // below carry the stream past it unless it started at 0.
    uint32_t next = 0u - startBack(random);
    std::string line;
    uint32_t held = 0;
    bool holding = false;
    for (int i = 0; i < 4000; ++i) {
        const int e = event(random);
        uint32_t seq = next++;
        if (e < 8) {
            // The current packet is still sent; the 0 to 3 numbers after it are skipped.
            next += static_cast<uint32_t>(e % 4);  // a burst of losses
        } else if (e < 14) {
            // There is one slot only. If a packet is already held, it is overwritten and never
            // sent, which makes it a loss too.
            held = seq;  // sent later: reordering
            holding = true;
            continue;
        } else if (e < 18) {
            line += std::to_string(seq) + " ";  // duplicate
        } else if (e < 19) {
            line += std::to_string(seq - 0x90000000u) + " ";  // far straggler
        } else if (e < 20) {
            line += "read ";
        }
        line += std::to_string(seq) + " ";
        // Released only after a packet with a draw of 50 or more, so the delay varies. One still
        // held at the end is lost.
        if (holding && e >= 50) {
            line += std::to_string(held) + " ";
            holding = false;
        }
    }
    // The closing token gives each scenario at least one reading.
    return line + "read";
}

std::string ourReadings(const std::string& scenario)
{
    KorvelLossAccountingState state;
    std::string out;
    std::size_t at = 0;
    while (at < scenario.size()) {
        std::size_t end = scenario.find(' ', at);
        // The last token has no space after it; taking the end of the text here makes the step
        // below pass the size and end the loop.
        if (end == std::string::npos)
            end = scenario.size();
        const std::string token = scenario.substr(at, end - at);
        at = end + 1;
        if (token != "read") {
            state.recordReceived(static_cast<uint32_t>(std::stoul(token)));
            continue;
        }
        // Both totals are taken before the fraction, whose call changes the interval counts. The
        // text layout is shared with the Python model, so the two have to be changed together.
        const long long expected = state.expectedPackets();
        const long long lost = state.lostPackets();
        char reading[96];
        std::snprintf(reading, sizeof reading, "%lld %lld %.6f\n", expected, lost, state.consumeIntervalFractionLost());
        out += reading;
    }
    // The closing line marks where a scenario ends, so readings cannot slip unnoticed from one to
    // the next.
    return out + "end\n";
}

TEST(LossAccountingStateTest, MatchesAnIndependentModelOverRandomStreams)
{
    // The fixed seed repeats the same streams on each run with the same standard library.
    std::mt19937 random(3550);
    std::string scenarios;
    std::string ours;
    for (int i = 0; i < 25; ++i) {
        const std::string scenario = randomScenario(random);
        scenarios += scenario + "\n";
        ours += ourReadings(scenario);
    }
    const testing::ScratchDirectory scratch;
    const std::string input = scratch.write("scenarios.txt", scenarios);
    const auto model =
        testing::runCommand("python3 '" RUDODIVO_TEST_DATA_DIR "/rfc3550_loss_model.py' < '" + input + "'");
    // Stops here if the script could not run, since comparing with its output would then say
    // nothing about the accounting.
    ASSERT_EQ(model.status, 0);
    EXPECT_EQ(ours, model.out);
    // Two empty outputs would also be equal, so at least 1000 characters are required.
    EXPECT_GT(ours.size(), 25u * 40u);  // the scenarios really read something
}

TEST(LossAccountingPolicyTest, CumulativePercent)
{
    using KorvelLossAccountingPolicy::cumulativeLossPercent;
    EXPECT_EQ(cumulativeLossPercent(200, 190), 5);
    EXPECT_EQ(cumulativeLossPercent(200, 250), 0);
    EXPECT_EQ(cumulativeLossPercent(0, 0), 0);
    // A negative received count would give 15 / 10, or 150 %; the result stays at 100.
    EXPECT_EQ(cumulativeLossPercent(10, -5), 100);
}

TEST(MetricPolicyTest, JitterGradesAndLossPercent)
{
    using namespace KorvelMetricPolicy;
    struct Case {
        double jitterMs;
        Grade grade;
    };
    // Each threshold belongs to the worse grade: 10 is fair, 20 poor and 30 bad. Negative and NaN
    // jitter count as good.
    for (const Case& c : std::vector<Case>{{9.99, Grade::good},
                                           {10, Grade::fair},
                                           {19.99, Grade::fair},
                                           {20, Grade::poor},
                                           {29.9, Grade::poor},
                                           {30, Grade::bad},
                                           {-1, Grade::good},
                                           {nan, Grade::good}})
        EXPECT_EQ(jitterGrade(c.jitterMs), c.grade) << c.jitterMs;
    EXPECT_EQ(gradeFromRawValue(2), Grade::poor);
    EXPECT_EQ(gradeFromRawValue(4), std::nullopt);
    EXPECT_LT(Grade::fair, Grade::bad);
    // This percentage has no upper limit, unlike the cumulative one, but negative input and a zero
    // divisor still give 0.
    EXPECT_EQ(lossPercent(5, 4), 125);
    EXPECT_EQ(lossPercent(-5, 4), 0);
    EXPECT_EQ(lossPercent(5, 0), 0);
}

TEST(ConnectionMetricPolicyTest, FiguresAreNeverNegative)
{
    using namespace KorvelConnectionMetricPolicy;
    // Each part is cleaned before adding: -1 counts as 0, so 5 + 0 + 12 = 17, and the NaN below
    // drops out in the same way.
    EXPECT_EQ(connectionAudioLatencyMs(5, -1, 12), 17);
    EXPECT_EQ(connectionAudioLatencyMs(nan, 2, 3), 5);
    EXPECT_EQ(oneWayLinkLatencyMs(30), 15);
    EXPECT_EQ(oneWayLinkLatencyMs(-30), 0);
    EXPECT_EQ(linkPingDisplayMs(nan), 0);
    EXPECT_EQ(receiveQueuedLatencyMs(-2), 0);
    const TransportMetricGate open{true, true, true, true};
    EXPECT_TRUE(shouldDisplayTransportMetric(open));
    EXPECT_EQ(displayedTransportMbps(12.5, open), 12.5);
    EXPECT_EQ(displayedTransportMbps(-1, open), 0);
    for (int closed = 0; closed < 4; ++closed) {
        // Each pass starts from the open gate and closes one flag, so it shows that any single
        // closed flag is enough to bring the figure to 0.
        TransportMetricGate gate = open;
        bool* flags[] = {&gate.enabled, &gate.directionEnabled, &gate.freshActivity, &gate.statusAllowsLiveMetrics};
        *flags[closed] = false;
        EXPECT_EQ(displayedTransportMbps(12.5, gate), 0) << closed;
    }
}

TEST(RXBudgetPolicyTest, RetransmissionMultiplierAndWindow)
{
    using namespace KorvelRXBudgetPolicy;
    struct Case {
        double loss;
        double multiplier;
    };
    // Up to a loss of 0.001 there is no retransmission. Above it the values follow 4 + 16 * (loss
    // - 0.001) / 0.3, so 0.01 gives 4.48 and 0.301 reaches the limit of 20. NaN is treated as the
    // worst loss.
    for (const Case& c : std::vector<Case>{{0.001, 0},
                                           {-0.5, 0},
                                           {0.0011, 4.005333333333334},
                                           {0.01, 4.48},
                                           {0.301, 20},
                                           {0.5, 20},
                                           {3, 20},
                                           {nan, 20}})
        EXPECT_NEAR(retransmissionMultiplier(c.loss), c.multiplier, 1e-9) << c.loss;
    EXPECT_EQ(retransmissionWindowMs(30, 0.001), 0);
    // The window is the time times the multiplier, here 30 * 20 = 600.
    EXPECT_EQ(retransmissionWindowMs(30, 0.5), 600);
    EXPECT_EQ(retransmissionWindowMs(-30, 0.5), 0);
    EXPECT_EQ(clampedLossFraction(nan), 1);
    EXPECT_EQ(clampedLossFraction(-1), 0);
    EXPECT_EQ(clampedLossFraction(0.25), 0.25);
}

TEST(RXBudgetPolicyTest, ReceiveBufferFloorAndPresets)
{
    using namespace KorvelRXBudgetPolicy;
    // One and a half times the input with a floor of 40: 20 gives 30 and is raised, 30 gives 45.
    EXPECT_EQ(recommendedBufferMs(20), 40);
    EXPECT_EQ(recommendedBufferMs(30), 45);
    EXPECT_EQ(recommendedBufferMs(-3), 40);
    EXPECT_EQ(recommendedBufferMs(nan), 40);
    EXPECT_EQ(suggestedManualPresetMs(30), 60);
    EXPECT_EQ(suggestedManualPresetMs(2), 40);
    EXPECT_EQ(suggestedManualPresetMs(50000), 60000);
    // The same factor decides adequacy: 26 needs 39 and fits into 40, while 27 needs 40.5 and does
    // not.
    EXPECT_TRUE(manualBufferAdequate(40, 26));
    EXPECT_FALSE(manualBufferAdequate(40, 27));
    // The envelope reaches 5000 above its floor, and the second argument changes nothing here,
    // even at 999.
    EXPECT_EQ(autoEnvelopeMs(80, 2.5), (AutoEnvelope{80, 5080}));
    EXPECT_EQ(autoEnvelopeMs(80, 999), (AutoEnvelope{80, 5080}));
    EXPECT_EQ(autoEnvelopeMs(-10, 2.5), (AutoEnvelope{0, 5000}));
    EXPECT_EQ(autoEnvelopeMs(nan, 2.5), (AutoEnvelope{0, 5000}));
}

TEST(TXBudgetPolicyTest, PacketRatesFromTheWorkedExamples)
{
    using namespace KorvelTXBudgetPolicy;
    struct Case {
        const char* name;
        Codec codec;
        double latencyMs;
        int64_t channels;
        int64_t bitrate;
        int64_t perSecond;
    };
    // The rate is sequences per second times packets per sequence. At 2.5 ms there are 400
    // sequences, and two packets each make 800. For pcm at 20 ms, 960 frames in chunks of at most
    // 275 need 4 packets, and 50 * 4 = 200.
    for (const Case& c : std::vector<Case>{
             {"opus 2.5 ms: one packet, sent twice", Codec::opus, 2.5, 8, 128000, 800},
             {"opus 20 ms: three packets", Codec::opus, 20, 8, 128000, 150},
             {"pcm16 2.5 ms: two packets", Codec::pcm16, 2.5, 8, 0, 800},
             {"opus without bitrate: one per channel", Codec::opus, 20, 8, 0, 400},
             {"no channels", Codec::opus, 20, 0, 128000, 0},
             {"no latency", Codec::pcm16, 0, 8, 0, 0},
             {"NaN latency", Codec::pcm16, nan, 8, 0, 0},
             {"pcm 20 ms, 1 channel: four frame chunks", Codec::pcm, 20, 1, 0, 200},
         })
        EXPECT_EQ(expectedPacketsPerSecond(c.codec, c.latencyMs, c.channels, c.bitrate, false, 48000), c.perSecond)
            << c.name;
    EXPECT_EQ(expectedPacketsPerSecond(Codec::opus, 20, 8, 128000, false, 0), 0);
    // Per sequence the count does not fall below one even without channels, so the zero for "no
    // channels" in the table is decided in the rate function.
    EXPECT_EQ(opusWiresPerSequence(0, 128000, 960, 48000), 1);
    EXPECT_EQ(opusWiresPerSequence(8, 128000, 960, 48000), 3);
    // Without a bitrate the packet size cannot be estimated, so each of the eight channels counts
    // as its own packet.
    EXPECT_EQ(opusWiresPerSequence(8, 0, 960, 48000), 8);
}

}  // namespace
}  // namespace rudodivo::link
