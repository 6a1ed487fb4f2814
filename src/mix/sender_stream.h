#pragma once

// How the mix reads one sender's playout: once per tick, one frame.

#include <atomic>
#include <cstdint>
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

    // Parking, for the many senders that are not talking. A stream whose last
    // read gave a silent frame, and whose reads will go on giving unkeyed
    // silence and change nothing but counts until its writer writes again,
    // may park: the mix then leaves it unread, and the writer raises `wake`
    // once it has written. Returns whether the stream parked; one that cannot
    // tell stays unparked. While parked, countSkippedReads accounts for reads
    // the mix left out, each a silent frame of 960 concealed samples, as if
    // they had been made; unpark ends the parking (the writer no longer
    // raises `wake`). Reader side, like read.
    virtual bool park(std::atomic<std::uint8_t>& wake)
    {
        (void)wake;
        return false;
    }
    virtual void countSkippedReads(std::int64_t reads) { (void)reads; }
    virtual void unpark() {}
};

}  // namespace rudodivo
