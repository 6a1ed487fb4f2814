/*
 * Counts received packets and derives expected and lost ones from the span of sequence numbers.
 * Recording moves the state forward; the totals only read it, while the interval reading also
 * stores the current counts as the start of the next interval.
 */
#include "link_client/korvel_loss_accounting_state.h"

#include <algorithm>

namespace rudodivo::link {

void KorvelLossAccountingState::recordReceived(uint32_t sequence) noexcept
{
    if (!baseSequence) {
        baseSequence = sequence;
        maxSequence = sequence;
        receivedCount = 1;
        return;
    }
    ++receivedCount;
    const uint32_t delta = sequence - maxSequence;  // modulo 2^32
    if (delta == 0 || delta >= seqHalfRange)
        return;
    // A forward step that lands on a smaller number has wrapped: from 0xFFFFFFFE to 1 the delta is
    // 3, so a cycle is added.
    if (sequence < maxSequence)
        ++cycles;
    maxSequence = sequence;
}

int64_t KorvelLossAccountingState::expectedPackets() const noexcept
{
    if (!baseSequence)
        return 0;
    const uint64_t extended = (cycles << 32) + maxSequence;
    return static_cast<int64_t>(extended - *baseSequence + 1);
}

int64_t KorvelLossAccountingState::lostPackets() const noexcept
{
    // A late packet from before the base adds to received only: 10 then 9 gives 1 expected and 2
    // received, hence the floor.
    return std::max<int64_t>(expectedPackets() - receivedCount, 0);
}

double KorvelLossAccountingState::consumeIntervalFractionLost() noexcept
{
    const int64_t expected = expectedPackets();
    const int64_t expectedInterval = expected - expectedPrior;
    const int64_t receivedInterval = receivedCount - receivedPrior;
    expectedPrior = expected;
    receivedPrior = receivedCount;
    if (expectedInterval < 1)
        return 0;
    const double fraction =
        static_cast<double>(expectedInterval - receivedInterval) / static_cast<double>(expectedInterval);
    return std::clamp(fraction, 0.0, 1.0);
}

namespace KorvelLossAccountingPolicy {

double cumulativeLossPercent(int64_t expected, int64_t received) noexcept
{
    if (expected < 1)
        return 0;
    const double lost = static_cast<double>(std::max<int64_t>(expected - received, 0));
    return std::clamp(lost / static_cast<double>(expected) * 100.0, 0.0, 100.0);
}

}  // namespace KorvelLossAccountingPolicy

}  // namespace rudodivo::link
