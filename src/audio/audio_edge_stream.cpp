/*
 * Runs audio in one direction through one device, by way of either PortAudio or a JACK client.
 * open() chooses the device and builds a gate, start() puts the block handler into that gate and
 * starts the device, and from then on device callbacks reach the handler only through the gate. A
 * watch thread polls the running stream and reports its loss once. close() takes all of this down
 * in a fixed order and also runs at the start of open(), on a failed start and on destruction.
 */
#include "audio/audio_edge_stream.h"

#include <portaudio.h>

#include <stdexcept>
#include <thread>

#include "platform/log.h"

namespace rudodivo {

// Entry points for both audio backends, which meet in deliver(). Their context pointer is the gate
// rather than the stream object, so the gate has to outlive every callback.
struct AudioEdgeStreamCallback {
    static int run(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* context)
    {
        deliver(*static_cast<AudioEdgeStream::CallbackGate*>(context), input, output, frames);
        return paContinue;
    }

    // The same channel array is passed as input and as output; deliver() uses the one that fits
    // the gate's role.
    static void runJack(void* context, float* const* channels, int, unsigned frames)
    {
        // The pointer array is the client's; only the samples are written.
        deliver(*static_cast<AudioEdgeStream::CallbackGate*>(context), channels, const_cast<float**>(channels), frames);
    }

    static void deliver(AudioEdgeStream::CallbackGate& gate, const void* input, void* output, unsigned long frames)
    {
        // Counted before the handler is loaded. In the opposite order, shutGate() could clear the
        // handler and see nobody inside while this callback already held the old pointer. The
        // default sequentially consistent ordering on both sides is part of that guarantee.
        gate.inside.fetch_add(1);
        // Recorded even when the gate is shut; start() polls it to learn the real block size.
        gate.lastBlockFrames.store(static_cast<int64_t>(frames), std::memory_order_relaxed);
        if (AudioBlockHandler* handler = gate.handler.load()) {
            const int channels = gate.channelCount.load(std::memory_order_relaxed);
            if (gate.role == AudioEdgeRole::input) {
                handler->onInputBlock(static_cast<const float* const*>(input), channels, frames);
            } else {
                handler->onOutputBlock(static_cast<float* const*>(output), channels, frames);
            }
        }
        gate.inside.fetch_sub(1);
    }
};

namespace {

const char* roleName(AudioEdgeRole role)
{
    return role == AudioEdgeRole::input ? "input" : "output";
}

}  // namespace

AudioEdgeStream::AudioEdgeStream(AudioEdgeRole role) : role_(role) {}

AudioEdgeStream::~AudioEdgeStream()
{
    close();
}

// Returns the status instead of throwing, so that open() can try another rate. stream_ is set only
// on success.
int AudioEdgeStream::openAt(int deviceIndex, double rate, double suggestedLatency)
{
    PaStreamParameters parameters{};
    parameters.device = deviceIndex;
    parameters.channelCount = channelCount_;
    // Non-interleaved buffers arrive as arrays of channel pointers, which the casts in deliver()
    // depend on.
    parameters.sampleFormat = paFloat32 | paNonInterleaved;
    parameters.suggestedLatency = suggestedLatency;
    const bool input = role_ == AudioEdgeRole::input;
    PaStream* stream = nullptr;
    // Leaving one side null makes a one-way stream. The block size is left unspecified, so a
    // low-latency request acts only through the suggested latency and the size obtained has to be
    // measured.
    const PaError status =
        Pa_OpenStream(&stream, input ? &parameters : nullptr, input ? nullptr : &parameters, rate,
                      paFramesPerBufferUnspecified, paNoFlag, &AudioEdgeStreamCallback::run, gate_.get());
    if (status == paNoError) {
        stream_ = stream;
    }
    return status;
}

// Returns false, with the edge left closed, when the device has no channels in this direction; a
// missing device, an unusable rate or a failed open throws.
bool AudioEdgeStream::open(const std::optional<std::string>& deviceUID, bool lowLatency, AudioBlockHandler& handler)
{
    // Must come before the lock below, because close() takes the same mutex itself.
    close();
    const std::lock_guard setup(portAudioSetupMutex());
    // Without PortAudio the JACK devices are still there.
    auto library = std::make_unique<PortAudioLibrary>();
    const bool input = role_ == AudioEdgeRole::input;
    std::optional<PortAudioDevice> device;
    if (deviceUID) {
        device = PortAudioDevices::find(*deviceUID);
    }
    // A named device that is not found falls back to the default one. The error that carries its
    // name appears only if there is no default either.
    if (!device) {
        device = input ? PortAudioDevices::defaultInput() : PortAudioDevices::defaultOutput();
    }
    if (!device && deviceUID) {
        throw FeedCaptureError::deviceBindFailed(role_, *deviceUID, paDeviceUnavailable);
    }
    if (!device) {
        throw FeedCaptureError::noDevice(role_);
    }
    const int channels = !device ? 0 : (input ? device->maxInputChannels : device->maxOutputChannels);
    if (channels <= 0) {
        return false;
    }
    // Written as a negated comparison so that NaN is rejected along with zero and negative rates.
    if (!(device->defaultSampleRate >= 1)) {
        throw FeedCaptureError::unsupportedInputFormat(role_, channels, device->defaultSampleRate);
    }
    channelCount_ = channels;
    handler_ = &handler;
    deviceUID_ = device->uid;
    tuning_ = {};
    gate_ = std::make_unique<CallbackGate>();
    gate_->role = role_;
    gate_->channelCount.store(channels, std::memory_order_relaxed);
    if (device->isJack) {
        openJack(*device, lowLatency);
        return true;
    }

    // 48 kHz first; a device that cannot run at it opens at its own rate
    // and the edge converts.
    PaError status = paInvalidSampleRate;
    for (const double rate : {AudioDeviceTuning::engineSampleRate, device->defaultSampleRate}) {
        // Worked out anew for each rate, since the frame count depends on it: a low latency of
        // 0.0107 s requests 513 frames at 48000 but 471 at 44100.
        int64_t blockFrames = defaultBlockFrames;
        if (lowLatency) {
            requestLowLatency(*device, rate, blockFrames);
        }
        status = openAt(device->index, rate, static_cast<double>(blockFrames) / rate);
        if (status == paNoError) {
            break;
        }
        // Drops the request made for the rate that failed, so it is not reported for the next one.
        tuning_ = {};
    }
    if (status != paNoError) {
        channelCount_ = 0;
        handler_ = nullptr;
        throw FeedCaptureError::deviceBindFailed(role_, deviceUID.value_or(device->uid), status);
    }
    // The rate is read back from the open stream, as it may differ slightly from the one
    // requested.
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    sampleRate_ = info != nullptr ? info->sampleRate : 0;
    // Kept only while a PortAudio stream is open; on the other ways out of this function the local
    // pointer releases it.
    library_ = std::move(library);
    return true;
}

void AudioEdgeStream::requestLowLatency(const PortAudioDevice& device, double rate, int64_t& blockFrames)
{
    const bool input = role_ == AudioEdgeRole::input;
    const double lowLatencySeconds = input ? device.defaultLowInputLatency : device.defaultLowOutputLatency;
    const auto request =
        AudioDeviceTuning::lowLatencyRequestFrames(AudioDeviceTuning::minimumBufferFrames(lowLatencySeconds, rate));
    // With no known minimum, the caller's default block size stands and no request is recorded, so
    // start() has nothing to read back.
    if (request) {
        tuning_.request(*request);
        blockFrames = *request;
    }
}

// A JACK server runs at one rate and one buffer size of its own: the edge
// takes both (converting a rate other than 48 kHz) and, in low-latency
// mode, notes the request and reads back what the server gives.
void AudioEdgeStream::openJack(const PortAudioDevice& device, bool lowLatency)
{
    if (lowLatency) {
        int64_t blockFrames = defaultBlockFrames;
        requestLowLatency(device, device.defaultSampleRate, blockFrames);
    }
    if (!jack_.open(role_, device.name, channelCount_, &AudioEdgeStreamCallback::runJack, gate_.get())) {
        channelCount_ = 0;
        handler_ = nullptr;
        gate_.reset();
        tuning_ = {};
        throw FeedCaptureError::deviceBindFailed(role_, device.uid, paDeviceUnavailable);
    }
    sampleRate_ = jack_.sampleRate();
}

// Does nothing on an edge that is not open. If the device refuses to start, the edge is closed
// before the exception leaves, so open() is needed before another attempt.
void AudioEdgeStream::start(std::function<void()> onInterrupted)
{
    if (!isOpen()) {
        return;
    }
    // Set before the device starts, so that the very first block finds its handler.
    gate_->handler.store(handler_);
    if (jack_.isOpen()) {
        if (!jack_.start()) {
            close();
            throw std::runtime_error("the JACK server refused the connection");
        }
    } else if (const PaError status = Pa_StartStream(stream_); status != paNoError) {
        close();
        throw std::runtime_error(Pa_GetErrorText(status));
    }
    if (tuning_.requestedFrames) {
        // The block size is known once the device has called back.
        const auto deadline = std::chrono::steady_clock::now() + readBackPatience;
        // Blocks the caller until the first callback or until the patience runs out. Without a
        // callback the achieved size stays empty, which does not count as a refused request.
        while (gate_->lastBlockFrames.load(std::memory_order_relaxed) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const int64_t frames = gate_->lastBlockFrames.load(std::memory_order_relaxed);
        if (frames > 0) {
            tuning_.achievedFrames = frames;
        }
    }
    // Both members are set before the thread exists, because watch() reads the callback without a
    // lock.
    onInterrupted_ = std::move(onInterrupted);
    interrupted_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        // An earlier stopWatch() leaves this true, and a new watch thread would then end at once.
        watchStopping_ = false;
    }
    watchThread_ = NamedThread(
        std::string("rudodivo.audio.edge.") + roleName(role_), [this] { watch(); }, ThreadQoS::utility);
}

void AudioEdgeStream::watch()
{
    std::unique_lock<std::mutex> guard(watchMutex_);
    while (!watchStopping_) {
        // True means a stop was requested, also when it came during the wait; a timeout gives
        // false and leads on to the stream check.
        if (watchWake_.wait_for(guard, watchInterval, [this] { return watchStopping_; })) {
            return;
        }
        if (!streamRunning()) {
            interrupted_.store(true, std::memory_order_release);
            // The callback must run unlocked: if it closes this edge, stopWatch() locks the same
            // mutex on this very thread.
            guard.unlock();
            // A client of a lost JACK server goes at once, before anything
            // in this process reaches a server that comes back.
            jack_.close();
            logLine(LogLevel::warning, "audio",
                    std::string("DIAG audio ") + roleName(role_) + " edge interrupted: " + deviceUID_);
            if (onInterrupted_) {
                onInterrupted_();
            }
            return;
        }
    }
}

bool AudioEdgeStream::streamRunning() const
{
    // Pa_IsStreamActive() returns a negative code on error, so comparing with 1 treats an error as
    // a stream that has stopped.
    return stream_ == nullptr ? jack_.running() : Pa_IsStreamActive(stream_) == 1;
}

void AudioEdgeStream::stopWatch()
{
    if (!watchThread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        // Changed under the mutex so that the watch thread cannot miss it between testing the flag
        // and going to sleep.
        watchStopping_ = true;
    }
    watchWake_.notify_all();
    // The watch thread is only ever inside its interruption callback; one
    // that takes too long (or closes its own edge from within) is let go.
    if (!watchThread_.joinFor(std::chrono::seconds(2))) {
        watchThread_.detach();
    }
}

void AudioEdgeStream::shutGate()
{
    if (!gate_) {
        return;
    }
    gate_->handler.store(nullptr);
    // A callback that had already passed the gate finishes its block.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The wait is bounded, so a callback stuck in its handler cannot hold up close() indefinitely.
    while (gate_->inside.load() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

void AudioEdgeStream::close()
{
    // The watch ends first, so that a deliberate stop is not taken for an interruption. The gate
    // is shut next, so that no new block reaches the handler while the device stops.
    stopWatch();
    shutGate();
    jack_.close();
    const std::lock_guard setup(portAudioSetupMutex());
    if (stream_ != nullptr) {
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
    }
    // The library is released only after its stream is closed, and the gate after both backends,
    // since their callbacks hold a raw pointer to it.
    library_.reset();
    gate_.reset();
    handler_ = nullptr;
    channelCount_ = 0;
    sampleRate_ = 0;
    tuning_ = {};
    onInterrupted_ = nullptr;
}

}  // namespace rudodivo
