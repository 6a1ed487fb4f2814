#pragma once

// An audio edge's own JACK client: one port per channel of the device it
// serves ("in_0", "in_1" … on "rudodivo-in" for an input edge, "out_0" … on
// "rudodivo-out" for an output edge), each connected to the device's port of
// the same position once started.
//
// Unlike a stream of PortAudio's JACK host API, the client closes at once
// even after its server died, so a lost server leaves nothing behind and the
// next opening reaches whichever server runs then. A client of a lost server
// must be closed before this process opens a client of a new server (libjack
// shares one set of server mappings among a process's clients): the edge's
// watch thread closes it as soon as it sees the loss.
//
// Threads: open and start on the owner's control thread; close from there or
// the edge's watch thread (a lock keeps the two apart); the block callback on
// JACK's process thread; isOpen() and running() from any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/feed_capture_error.h"

struct _jack_client;
struct _jack_port;

namespace rudodivo {

class JackEdgeClient final {
public:
    // Gets each block: one buffer of `frames` samples per channel.
    using BlockCallback = void (*)(void* context, float* const* channels, int channelCount, unsigned frames);

    JackEdgeClient() = default;
    ~JackEdgeClient();  // close()
    JackEdgeClient(const JackEdgeClient&) = delete;
    JackEdgeClient& operator=(const JackEdgeClient&) = delete;

    // Opens the client and registers `channels` ports; false (nothing open)
    // when there is no server or a port cannot be made.
    bool open(AudioEdgeRole role, const std::string& deviceName, int channels, BlockCallback callback, void* context);
    // Activates the client and connects its ports to the device's; false
    // when the server refuses either.
    bool start();
    // Deactivates and closes the client; the callback is not called again.
    void close();

    bool isOpen() const;
    double sampleRate() const { return sampleRate_; }
    // Started and its server still there.
    bool running() const
    {
        return started_.load(std::memory_order_acquire) && !serverLost_.load(std::memory_order_acquire);
    }

private:
    static int process(unsigned frames, void* self);
    static void shutdown(void* self);
    void closeLocked();

    mutable std::mutex lock_;  // held while the client opens, starts or closes
    AudioEdgeRole role_ = AudioEdgeRole::input;
    std::string deviceName_;
    _jack_client* client_ = nullptr;
    std::vector<_jack_port*> ports_;
    std::vector<float*> buffers_;  // the process thread's, sized at open
    BlockCallback callback_ = nullptr;
    void* context_ = nullptr;
    double sampleRate_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> serverLost_{false};  // set by libjack's shutdown notice
};

}  // namespace rudodivo
