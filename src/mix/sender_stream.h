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

    struct Frame {
        int concealed = 0;    // as read() returns
        bool silent = false;  // the frame is all zeros and `into` was left as it was
    };
    // read(), except that a frame of pure silence may be reported rather than
    // written; the mix reads most idle senders so.
    virtual Frame readOrFlagSilence(std::span<float> into) { return Frame{read(into), false}; }

    // Whether the newest frame the playout has already passed to the mix was
    // sent with the talk key down.
    virtual bool drainedKeyed() const = 0;
};

}  // namespace rudodivo
