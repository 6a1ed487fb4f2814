#pragma once

#include <cstdint>

#include "base/media_format.h"
#include "playout/continuous_playout_buffer.h"
#include "playout/period_cut.h"

namespace rudodivo {

// Pays the playout's correction debt: the samples a playback ratio away from
// 1 asks to remove (positive debt) or insert (negative). Per block it decides
// whether to cut or repeat one whole waveform period at a rising zero
// crossing, and per sample whether one sample is quiet enough to skip or
// repeat unheard; it then moves the ring's reader accordingly.
// Reader thread only (the mix tick). Units: frames (48 kHz samples).
class DebtSplicer {
public:
    enum class Operation {
        none,
        overflowCut,  // fill far above target: one period out, debt untouched
        debtDrop,     // positive debt: one period out
        debtRepeat    // negative debt: one period again
    };
    // The block's period operation at output index `at`, and whether single
    // samples may be spliced at an escalated threshold because a period was
    // wanted but none was found.
    struct Plan {
        Operation operation = Operation::none;
        int at = -1;
        int length = 0;
        bool escalate = false;
        bool operator==(const Plan&) const = default;
    };

    static constexpr int blockFrames = MediaFormat::frameSamples;
    // Magnitude below which a sample may be spliced in quiet audio.
    static constexpr float quietThreshold = 0.005f;
    // Highest threshold in loud audio once period searches fail, reached at
    // a debt of escalationFullDebt samples.
    static constexpr float escalatedThreshold = 0.04f;
    static constexpr double escalationFullDebt = 8.0;
    // Debt from which whole periods are removed or repeated.
    static constexpr double periodDebtThreshold = 32;

    double debtSamples() const { return debtSamples_; }
    int64_t periodOps() const { return periodOps_; }
    int64_t loudSingleSampleSplices() const { return loudSingleSampleSplices_; }

    // A block played at `ratio` owes (ratio - 1) x 960 samples.
    void accrue(double ratio) { debtSamples_ += (ratio - 1.0) * blockFrames; }
    void forgetDebt() { debtSamples_ = 0; }

    // Decides the block's period operation. Only loud audio (previous block's
    // peak at least quietThreshold) gets one: an overflowing buffer has one
    // period cut if one is found; otherwise a debt of periodDebtThreshold or
    // more has a period dropped or repeated if one no longer than the debt is
    // found, and escalates single-sample splices if none is found at all.
    Plan planBlock(ContinuousPlayoutBuffer& buffer, bool loud, bool overflowing) const;

    // Carries out the plan's period operation at the read position and
    // returns the frames an overflow cut took out (0 for other operations).
    int64_t applyPeriodOperation(ContinuousPlayoutBuffer& buffer, const Plan& plan);

    // Threshold under which the sample after output index i may be spliced,
    // or a negative value for none: quietThreshold in quiet audio; in loud
    // audio only when escalated, rising with the debt to escalatedThreshold.
    // Never before the block's period operation, nor with less than one
    // sample of debt.
    float singleSampleThreshold(int i, const Plan& plan, bool loud) const;

    // Moves the reader past one output sample: skips the next one (positive
    // debt) or repeats the current one (negative debt) when it lies under
    // threshold and is readable, else advances by one.
    void advance(ContinuousPlayoutBuffer& buffer, float threshold, bool loud);

    // Skips up to maxFrames frames quieter than quietThreshold, one by one
    // from the read position, stopping at the first louder or unreadable one;
    // returns how many were skipped.
    static int64_t skipQuietFrames(ContinuousPlayoutBuffer& buffer, int64_t maxFrames);

private:
    double debtSamples_ = 0;
    int64_t periodOps_ = 0;
    int64_t loudSingleSampleSplices_ = 0;
};

}  // namespace rudodivo
