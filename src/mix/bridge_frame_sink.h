#pragma once

// How the tick hands the bridge output its frames: one 48 kHz frame per
// bridged output channel and tick.

#include <span>
#include <string>
#include <vector>

namespace rudodivo {

class BridgeFrameSink {
public:
    virtual ~BridgeFrameSink() = default;

    // One frame for zero-based output channel `outputChannel`.
    virtual void writeFrame(int outputChannel, std::span<const float> samples) = 0;

    virtual std::vector<std::string> diagLines() { return {}; }
};

}  // namespace rudodivo
