#pragma once

// How the tick reads program-feed capture: one frame per needed feed or
// device input channel. A frame is as long as the span passed in (960
// samples on the tick).

#include <span>
#include <string>
#include <vector>

namespace rudodivo {

class FeedFrameSource {
public:
    virtual ~FeedFrameSource() = default;

    // One frame of program feed `feed` (0...127) at the feed's level; false
    // when the feed has no device source or no audio is ready.
    virtual bool readFrame(int feed, std::span<float> into) = 0;

    // One frame of zero-based device input `channel` at unity gain; false
    // when the channel has no ring or no audio is ready.
    virtual bool readRawInput(int channel, std::span<float> into) = 0;

    // Marks the start of a tick.
    virtual void beginTick() {}

    virtual std::vector<std::string> diagLines() { return {}; }
};

}  // namespace rudodivo
