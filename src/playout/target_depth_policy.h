#pragma once

#include <cstdint>

#include "base/media_format.h"
#include "playout/depth_policy.h"

namespace rudodivo {

// Decides the fill a sender's playout aims for, and measures how far the
// fill is from it for the playback-rate trim:
// - playback starts (and restarts) once the fill reaches the target; an
//   adaptive target then jumps up to the fill in whole blocks;
// - the target rises one block on deadline pressure, on an underrun while
//   frames still arrive, and after 250 reads of a low trough;
// - it falls one block after a long calm, never below the floor.
// Reader thread only (the mix tick), like the playout's read. Frames are
// 48 kHz samples of one channel; a block is 960 frames (20 ms).
class TargetDepthPolicy {
public:
    static constexpr int blockFrames = MediaFormat::frameSamples;

    // floorFrames: lowest target the calm step-down reaches;
    // initialTargetFrames: the target before the first start.
    TargetDepthPolicy(DepthPolicy policy, int floorFrames, int initialTargetFrames);

    int targetFrames() const { return targetFrames_; }
    int floorFrames() const { return floorFrames_; }
    const DepthPolicy& policy() const { return policy_; }
    int readsSinceStarvation() const { return readsSinceStarvation_; }
    int calmRequiredReads() const { return calmRequiredReads_; }
    double leakyMinFill() const { return leakyMinFill_; }
    double troughBaseline() const { return troughBaseline_; }

    // ---- start and restart ----
    bool readyToStart(int64_t fill) const { return fill >= targetFrames_; }
    // Playback starts with this fill: the trough trackers begin from it.
    void onStarted(int64_t fill);
    // The writer restarted the timeline: the trough trackers start afresh.
    void onWriterReset();

    // ---- raising ----
    void onDeadlinePressure();
    // A whole block concealed with nothing buffered. Raises an adaptive
    // target only while frames still arrive (within the last 9 reads); a
    // sender that went quiet is no reason to buffer more.
    void onUnderrun(int readsSinceArrival);
    // The same under continuous reading: raises unless the target is fixed.
    void onContinuousUnderrun();
    // A block read without an underrun: one more calm read.
    void onReadWithoutUnderrun();
    // Low trough: after 250 consecutive reads with the leaky minimum fill
    // under 480 frames, raises the target when the fill came within a block
    // of it in that time (the buffer was too shallow, not the sender gone).
    void trackLowTrough(int64_t fill);

    // ---- lowering and draining ----
    // Fill so far above the target (2,880 frames beyond target plus a block)
    // that a whole period is cut at once; adaptive only.
    bool overflowing(int64_t fill) const;
    // Frames above the target that quiet audio may drain.
    int64_t excessOverTarget(int64_t fill) const { return fill - targetFrames_; }
    // Frames taken out ahead of the reader (a cut or a quiet drain) lower
    // the trough baseline with them.
    void noteFramesRemoved(int64_t frames);
    // After calmRequiredReads calm reads with a deep trough, one block down.
    void stepDownAfterCalm();

    // ---- depth error for the rate trim, in blocks ----
    // Adaptive: the leaky minimum fill against its slow baseline; a fill
    // under one block counts as a deficit. Updates both trackers.
    double adaptiveErrorBlocks(int64_t fillNow);
    // Fixed: the fill against the target less one block.
    double fixedErrorBlocks(int64_t fill) const;

    // ---- continuous reading (ratchet) ----
    // Read step from the leaky minimum fill against the target less one
    // block: 1 +/- 0.005 at most.
    double continuousReadRate() const;
    // Follows the fill after a continuously read block.
    void followContinuousFill(int64_t fill);

private:
    void raiseTarget();
    void raiseTargetOnly();

    DepthPolicy policy_;
    int floorFrames_;
    int targetFrames_;
    int readsSinceStarvation_ = 0;
    int calmRequiredReads_;
    int lowTroughReads_ = 0;
    int64_t peakFillSinceTroughCheck_ = 0;
    double leakyMinFill_ = 0;
    double troughBaseline_ = 0;
};

}  // namespace rudodivo
