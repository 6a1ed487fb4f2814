#pragma once

// One stream of an audio edge: all channels of one input or output device,
// 32-bit float, one buffer per channel. A JACK device is reached through a
// JACK client of the edge's own (JackEdgeClient), every other device through
// a PortAudio stream.
//
// Opening picks the device by UID (a UID that names no device, or none,
// means the default device of the edge's direction), runs at 48 kHz when the
// device takes it and at the device's own rate otherwise, and, in low-latency
// mode, asks for the device's smallest buffer (at least 128 frames). The
// stream's block size is read back from its first callback. A configured UID
// that names no device, when there is no default device either, is a
// failure to bind (the device is gone), not "no device".
//
// A watch thread ("rudodivo.audio.edge.<role>") looks at the stream every
// 20 ms; a stream that stops on its own (a device error, a lost sound server)
// is reported once through the interruption callback, on that thread.
//
// Threads: open, start and close on the owner's control thread (never
// concurrently); AudioBlockHandler on the device's audio thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_device_tuning.h"
#include "audio/feed_capture_error.h"
#include "audio/jack_edge_client.h"
#include "audio/port_audio_devices.h"
#include "platform/named_thread.h"

namespace rudodivo {

// Receives the device's blocks on its audio thread. Must not block, allocate
// or take a lock that a control thread holds for long.
class AudioBlockHandler {
public:
    virtual ~AudioBlockHandler() = default;
    // Input: `channels[c]` holds `frames` samples of device channel c.
    virtual void onInputBlock(const float* const* channels, int channelCount, size_t frames) = 0;
    // Output: fill `frames` samples of every `channels[c]`.
    virtual void onOutputBlock(float* const* channels, int channelCount, size_t frames) = 0;
};

class AudioEdgeStream final {
public:
    // How often the watch thread looks at the stream.
    static constexpr std::chrono::milliseconds watchInterval{20};
    // How long start() waits for the first block to read the buffer size back.
    static constexpr std::chrono::milliseconds readBackPatience{250};
    // The block size asked for outside low-latency mode: one engine frame.
    static constexpr int64_t defaultBlockFrames = 960;

    explicit AudioEdgeStream(AudioEdgeRole role);
    ~AudioEdgeStream();  // close()
    AudioEdgeStream(const AudioEdgeStream&) = delete;
    AudioEdgeStream& operator=(const AudioEdgeStream&) = delete;

    // Opens the device's stream (not yet running): the one asked for, else
    // the system's default. False, with nothing open, when that device has
    // no channels of this direction.
    // Throws FeedCaptureError::noDevice when no device is asked for and the
    // system has no default, deviceBindFailed when the device refuses every
    // rate, and unsupportedInputFormat for a rate below 1 Hz. `handler` must
    // outlive the stream.
    bool open(const std::optional<std::string>& deviceUID, bool lowLatency, AudioBlockHandler& handler);

    // Starts the opened stream and its watch thread; `onInterrupted` runs at
    // most once. Throws std::runtime_error with PortAudio's text when the
    // stream does not start (the stream is then closed).
    void start(std::function<void()> onInterrupted);

    // Stops and closes the stream; a JACK stream closes at once even when
    // its server went away.
    void close();

    bool isOpen() const { return stream_ != nullptr || jack_.isOpen(); }
    int channelCount() const { return channelCount_; }
    double sampleRate() const { return sampleRate_; }
    const std::string& deviceUID() const { return deviceUID_; }
    const AudioDeviceTuning::BufferTuning& tuning() const { return tuning_; }
    // Whether the stream stopped on its own.
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

private:
    friend struct AudioEdgeStreamCallback;
    // What the device thread sees of the stream: the callback's context. A
    // new gate per opening; one of a stream that is left open is left with
    // it, so a late callback never reaches freed memory.
    struct CallbackGate {
        AudioEdgeRole role = AudioEdgeRole::input;
        std::atomic<int> channelCount{0};
        std::atomic<AudioBlockHandler*> handler{nullptr};  // null: blocks are ignored
        std::atomic<int> inside{0};                        // callbacks running now
        std::atomic<int64_t> lastBlockFrames{0};
    };
    // Shuts the gate and waits (bounded) until no callback is inside.
    void shutGate();
    int openAt(int deviceIndex, double rate, double suggestedLatency);
    void openJack(const PortAudioDevice& device, bool lowLatency);
    void requestLowLatency(const PortAudioDevice& device, double rate, int64_t& blockFrames);
    bool streamRunning() const;
    void watch();
    void stopWatch();

    const AudioEdgeRole role_;
    std::unique_ptr<PortAudioLibrary> library_;
    void* stream_ = nullptr;  // PaStream
    JackEdgeClient jack_;     // open instead of stream_ for a JACK device
    std::unique_ptr<CallbackGate> gate_;
    AudioBlockHandler* handler_ = nullptr;  // handed to the gate by start()
    int channelCount_ = 0;
    double sampleRate_ = 0;
    std::string deviceUID_;
    AudioDeviceTuning::BufferTuning tuning_;

    std::function<void()> onInterrupted_;
    std::atomic<bool> interrupted_{false};
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStopping_ = false;
    NamedThread watchThread_;
};

}  // namespace rudodivo
