/*
 * Carries audio from a device thread to a tick thread. start() publishes a CaptureChannels object
 * through live_, onInputBlock() passes device blocks into it without taking the lock, and
 * readFrame() and readRawInput() pull single channels out on the tick. readFrame() first maps a
 * feed to a channel and gain through the table that apply() replaces as a whole. beginTick() comes
 * before a tick's reads, because its counter tells the channels which tick a read belongs to.
 * diagLines() reports the block statistics and resets them.
 */
#include "audio/feed_capture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "mix/dsp_constants.h"
#include "platform/monotonic_clock.h"

namespace rudodivo {

FeedCapture::FeedCapture() : feedMap_(maxFeeds) {}

FeedCapture::~FeedCapture()
{
    stop();
}

void FeedCapture::start(const std::optional<std::string>& inputDeviceUID, bool lowLatency)
{
    // The old stream has to be closed before channels_ is replaced below: live_ is a bare pointer,
    // and channels_ is what keeps its target alive.
    stop();
    if (!stream_.open(inputDeviceUID, lowLatency, *this)) {
        return;
    }
    const double rate = stream_.sampleRate();
    if (rate < 1) {
        // The count is taken while the stream is still open, so the error describes the format
        // that was refused.
        const int count = stream_.channelCount();
        stream_.close();
        throw FeedCaptureError::unsupportedInputFormat(AudioEdgeRole::input, count, rate);
    }
    const bool pinned = AudioDeviceTuning::pinnedAt48k(rate);
    auto channels = std::make_shared<CaptureChannels>(stream_.channelCount(), static_cast<int64_t>(rate));
    {
        std::lock_guard<Lock> guard(lock_);
        channels_ = channels;
        state_.channelCount = static_cast<int>(channels->count());
        state_.sampleRatePinned48k = pinned;
    }
    // Published before the stream starts, so the first block already finds its channels.
    live_.store(channels.get(), std::memory_order_release);
    try {
        // The lambda looks the callback up when it fires, so setOnEdgeInterrupted() also takes
        // effect after the start.
        stream_.start([this] { onEdgeInterrupted_(); });
    } catch (...) {
        live_.store(nullptr, std::memory_order_release);
        throw;
    }
    std::lock_guard<Lock> guard(lock_);
    state_.tuning = stream_.tuning();
    state_.running = true;
}

void FeedCapture::stop()
{
    stream_.close();
    live_.store(nullptr, std::memory_order_release);
    std::lock_guard<Lock> guard(lock_);
    state_.tuning = {};
    state_.running = false;
}

void FeedCapture::apply(const std::vector<FeedConfig>& feeds)
{
    // Built outside the lock and always maxFeeds long, which lets readFrame() index the table
    // after checking only the feed number. Configs beyond that length are ignored.
    std::vector<FeedRoute> routes(maxFeeds);
    for (size_t i = 0; i < feeds.size() && i < routes.size(); ++i) {
        const auto& source = feeds[i].source;
        if (!source || *source < 1) {
            continue;
        }
        FeedRoute& route = routes[i];
        // Sources count from 1 and channels from 0: source 3 reads channel 2, while a missing
        // source or one below 1 leaves the channel at -1.
        route.channel = static_cast<int>(*source - 1);
        route.gain = DSPConstants::linear(static_cast<float>(feeds[i].levelDB));
        if (route.gain > 1.0f) {
            route.clipper = std::make_unique<OpusSoftClipper>(1);
        }
    }
    std::lock_guard<Lock> guard(lock_);
    // After the swap, routes holds the old table. It is declared before the guard, so the old
    // clippers are freed once the lock is released.
    feedMap_.swap(routes);
}

void FeedCapture::setOnEdgeInterrupted(std::function<void()> callback)
{
    onEdgeInterrupted_.set(std::move(callback));
}

void FeedCapture::noteTapCall(size_t frames)
{
    const auto n = static_cast<int64_t>(frames);
    diagTapCallbacks_.fetch_add(1, std::memory_order_relaxed);
    diagTapFrames_.fetch_add(n, std::memory_order_relaxed);
    const uint64_t now = monotonicNanoseconds();
    const uint64_t last = diagTapLastNS_.exchange(now, std::memory_order_relaxed);
    // A last time of 0 means there was no earlier block to measure from; now > last keeps the
    // unsigned difference from wrapping.
    if (last != 0 && now > last) {
        uint64_t gap = diagTapMaxGapNS_.load(std::memory_order_relaxed);
        // A failed exchange reloads gap, so the loop ends when this gap is stored or a larger one
        // is already there. Blocks at 10 ms and 31 ms give a gap of 21 ms.
        while (now - last > gap && !diagTapMaxGapNS_.compare_exchange_weak(gap, now - last)) {
        }
    }
    int64_t low = diagTapMinFrames_.load(std::memory_order_relaxed);
    while (n < low && !diagTapMinFrames_.compare_exchange_weak(low, n)) {
    }
    int64_t high = diagTapMaxFrames_.load(std::memory_order_relaxed);
    while (n > high && !diagTapMaxFrames_.compare_exchange_weak(high, n)) {
    }
}

void FeedCapture::onInputBlock(const float* const* deviceChannels, int channelCount, size_t frames)
{
    CaptureChannels* channels = live_.load(std::memory_order_acquire);
    if (channels == nullptr || deviceChannels == nullptr || frames == 0) {
        return;
    }
    noteTapCall(frames);
    channels->ingest(deviceChannels, channelCount, frames);
}

bool FeedCapture::readInput(int channel, float gain, std::span<float> into)
{
    std::shared_ptr<CaptureChannels> channels;
    uint64_t generation = 0;
    {
        std::lock_guard<Lock> guard(lock_);
        channels = channels_;
        generation = tickGeneration_;
    }
    // Read without the lock: the local shared pointer keeps the channels alive even if start()
    // replaces them meanwhile.
    return channels && channels->read(channel, gain, into, generation);
}

bool FeedCapture::readRawInput(int channel, std::span<float> into)
{
    return readInput(channel, 1.0f, into);
}

bool FeedCapture::readFrame(int feed, std::span<float> into)
{
    if (feed < 0 || feed >= maxFeeds) {
        return false;
    }
    int channel = -1;
    float gain = 1;
    {
        std::lock_guard<Lock> guard(lock_);
        channel = feedMap_[static_cast<size_t>(feed)].channel;
        gain = feedMap_[static_cast<size_t>(feed)].gain;
    }
    if (channel < 0 || !readInput(channel, gain, into)) {
        return false;
    }
    // The lock was released during the read, so apply() may have swapped the table; the clipper is
    // looked up again and used under the lock.
    std::lock_guard<Lock> guard(lock_);
    if (auto& clipper = feedMap_[static_cast<size_t>(feed)].clipper) {
        clipper->process(into.data(), into.size());
    }
    return true;
}

void FeedCapture::beginTick()
{
    std::lock_guard<Lock> guard(lock_);
    ++tickGeneration_;
}

std::vector<std::string> FeedCapture::diagLines()
{
    const int64_t callbacks = diagTapCallbacks_.exchange(0, std::memory_order_relaxed);
    const int64_t frames = diagTapFrames_.exchange(0, std::memory_order_relaxed);
    const uint64_t maxGap = diagTapMaxGapNS_.exchange(0, std::memory_order_relaxed);
    // INT64_MAX stands for no block seen, so that any real size is smaller; the line prints it as
    // 0.
    const int64_t minBlock = diagTapMinFrames_.exchange(INT64_MAX, std::memory_order_relaxed);
    const int64_t maxBlock = diagTapMaxFrames_.exchange(0, std::memory_order_relaxed);
    char line[160];
    std::snprintf(line, sizeof line,
                  "DIAG capture tap: %" PRId64 " cb, %" PRId64 " samp, cb %" PRId64 "-%" PRId64 " f, maxgap %.1f ms",
                  callbacks, frames, minBlock == INT64_MAX ? 0 : minBlock, maxBlock, static_cast<double>(maxGap) / 1e6);
    std::vector<std::string> lines{line};
    std::shared_ptr<CaptureChannels> channels;
    {
        std::lock_guard<Lock> guard(lock_);
        channels = channels_;
    }
    if (channels) {
        channels->appendDiagLines(lines);
    }
    return lines;
}

AudioEdgeState FeedCapture::state() const
{
    std::lock_guard<Lock> guard(lock_);
    return state_;
}

}  // namespace rudodivo
