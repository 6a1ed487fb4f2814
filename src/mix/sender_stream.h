#pragma once

// How the mix reads one sender's playout: once per tick, one frame.

#include <span>

namespace rudodivo {

class SenderStream {
public:
    virtual ~SenderStream() = default;

    // Overwrites `into` (960 samples) with the sender's next playout frame
    // and returns how many of its samples were concealed rather than played
    // from received audio.
    virtual int read(std::span<float> into) = 0;

    // Whether the newest frame the playout has already passed to the mix was
    // sent with the talk key down.
    virtual bool drainedKeyed() const = 0;
};

}  // namespace rudodivo
