#pragma once

namespace rudodivo {

// Which target-depth policy a sender's playout follows, and the ceiling of
// its target depth in frames (48 kHz samples).
struct DepthPolicy {
    enum class Kind {
        // The target rises on trouble and falls after long calm; the rate
        // trim follows the buffer's trough.
        adaptive,
        // The target only rises; the block is read with a continuous
        // fractional step instead of splices.
        ratchet,
        // The target never moves; the rate trim follows the fill.
        fixed
    };
    Kind kind = Kind::fixed;
    int capSamples = 0;  // ceiling of the target depth (adaptive and ratchet)

    static DepthPolicy adaptive(int capSamples) { return {Kind::adaptive, capSamples}; }
    static DepthPolicy ratchet(int capSamples) { return {Kind::ratchet, capSamples}; }
    static DepthPolicy fixed() { return {Kind::fixed, 0}; }
    bool operator==(const DepthPolicy&) const = default;

    // Whether the target moves at all (it does under adaptive and ratchet).
    bool adaptsTarget() const { return kind == Kind::adaptive || kind == Kind::ratchet; }
};

}  // namespace rudodivo
