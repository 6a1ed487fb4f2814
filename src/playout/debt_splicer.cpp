/*
 * Turns correction debt into movements of the ring's read position. planBlock chooses at most one
 * period operation for a block, applyPeriodOperation carries it out, and singleSampleThreshold
 * supplies the limit that advance uses to skip or repeat single samples. Debt paid either way
 * comes off the same debtSamples_, so the two never correct the same sample twice.
 */
#include "playout/debt_splicer.h"

#include <algorithm>
#include <cmath>

namespace rudodivo {

namespace {
// Longest period a cut may take, in frames: one block.
constexpr int maxCutFrames = MediaFormat::frameSamples;
}  // namespace

DebtSplicer::Plan DebtSplicer::planBlock(ContinuousPlayoutBuffer& buffer, bool loud, bool overflowing) const
{
    Plan plan;
    if (!loud)
        return plan;
    // If no period is found here, the block still goes on to the ordinary debt check.
    if (overflowing) {
        const PeriodCut cut = findPeriodCut(buffer, maxCutFrames);
        if (cut.found())
            return {Operation::overflowCut, cut.at, cut.length, false};
    }
    if (std::fabs(debtSamples_) < periodDebtThreshold)
        return plan;
    const PeriodCut cut = findPeriodCut(buffer, maxCutFrames);
    if (!cut.found()) {
        // A period that exists but is longer than the debt neither escalates nor cuts, since it
        // would overshoot. A period of 100 waits at a debt of 40; at 120 it is dropped and leaves
        // 20.
        plan.escalate = true;
    } else if (cut.length <= std::fabs(debtSamples_)) {
        plan.operation = debtSamples_ > 0 ? Operation::debtDrop : Operation::debtRepeat;
        plan.at = cut.at;
        plan.length = cut.length;
    }
    return plan;
}

int64_t DebtSplicer::applyPeriodOperation(ContinuousPlayoutBuffer& buffer, const Plan& plan)
{
    int64_t removed = 0;
    switch (plan.operation) {
    case Operation::none:
        return 0;
    case Operation::overflowCut:
        buffer.synchronizeReader();
        buffer.setReadPosition(wholeFrameOf(buffer.readPosition()) + plan.length);
        removed = plan.length;
        break;
    case Operation::debtDrop:
        buffer.synchronizeReader();
        buffer.setReadPosition(wholeFrameOf(buffer.readPosition()) + plan.length);
        debtSamples_ -= plan.length;
        break;
    case Operation::debtRepeat:
        // The rewind stops at the timeline's start, so only frames really repeated are credited.
        debtSamples_ += static_cast<double>(buffer.rewindFrames(plan.length));
        break;
    }
    periodOps_ += 1;
    return removed;
}

float DebtSplicer::singleSampleThreshold(int i, const Plan& plan, bool loud) const
{
    const double debt = std::fabs(debtSamples_);
    // Without a period operation plan.at is -1, so splicing is open from output index 0.
    if (debt < 1 || i <= plan.at)
        return -1;
    if (!loud)
        return quietThreshold;
    if (!plan.escalate)
        return -1;
    // An escalated debt of 4 is half of the full 8, giving 0.005 + 0.035 x 0.5 = 0.0225.
    return quietThreshold + (escalatedThreshold - quietThreshold) *
                                static_cast<float>(std::min(debt, escalationFullDebt) / escalationFullDebt);
}

void DebtSplicer::advance(ContinuousPlayoutBuffer& buffer, float threshold, bool loud)
{
    buffer.synchronizeReader();
    const int64_t r = wholeFrameOf(buffer.readPosition());
    // A splice needs the following frame written too, so near the frontier the reader simply steps
    // on.
    const bool splice =
        threshold > 0 && r >= 0 && r + 1 < buffer.writeFrontier() && std::fabs(buffer.sampleAt(r)) < threshold;
    if (!splice) {
        buffer.setReadPosition(r + 1);
        return;
    }
    if (loud)
        loudSingleSampleSplices_ += 1;
    if (debtSamples_ >= 1) {
        buffer.setReadPosition(r + 2);
        debtSamples_ -= 1;
    } else {
        // Staying on r plays it again; a debt of -1.5 becomes -0.5, after which
        // singleSampleThreshold allows no more splices.
        buffer.setReadPosition(r);
        debtSamples_ += 1;
    }
}

int64_t DebtSplicer::skipQuietFrames(ContinuousPlayoutBuffer& buffer, int64_t maxFrames)
{
    int64_t skipped = 0;
    while (skipped < maxFrames) {
        buffer.synchronizeReader();
        const int64_t at = wholeFrameOf(buffer.readPosition());
        // Stops while one written frame is still left to play. The debt is not touched here.
        if (at < 0 || at + 1 >= buffer.writeFrontier() || std::fabs(buffer.sampleAt(at)) >= quietThreshold)
            break;
        buffer.setReadPosition(at + 1);
        skipped += 1;
    }
    return skipped;
}

}  // namespace rudodivo
