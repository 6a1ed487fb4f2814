#include "audio/feed_capture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "audio/ring_diag_line.h"
#include "mix/dsp_constants.h"
#include "platform/monotonic_clock.h"

namespace rudodivo {

// What one start of the capture made: a ring per device channel and, when
// the device is not at 48 kHz, a converter slot per channel. Shared between
// the object (tick reads) and the running stream (device writes).
struct FeedCapture::Channels {
    Channels(int count, std::optional<int64_t> fallbackRate)
        : fallbackSourceRate(fallbackRate),
          converterStore(static_cast<size_t>(count)),
          converters(new std::atomic<SoxrResampler*>[static_cast<size_t>(count)]),
          cacheFrames(static_cast<size_t>(count)),
          cacheLength(static_cast<size_t>(count), 0),
          cacheGeneration(static_cast<size_t>(count), 0),
          cacheOk(static_cast<size_t>(count), 0)
    {
        rings.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            rings.push_back(std::make_unique<ChannelRing>(1.0));  // rings hold 48 kHz audio
            converters[static_cast<size_t>(i)].store(nullptr, std::memory_order_relaxed);
        }
        if (fallbackSourceRate) {
            scratch.assign(static_cast<size_t>(ResamplingMathPolicy::resamplerOutputCapacity(
                               maxConverterInputFrames, *fallbackSourceRate,
                               static_cast<int64_t>(AudioDeviceTuning::engineSampleRate))),
                           0.0f);
        }
    }

    std::vector<std::unique_ptr<ChannelRing>> rings;
    const std::optional<int64_t> fallbackSourceRate;  // the device rate when it is not 48 kHz

    // Converters: made and owned under cacheLock by the tick, published
    // through `converters`, then used only by the device thread.
    std::vector<std::unique_ptr<SoxrResampler>> converterStore;
    std::unique_ptr<std::atomic<SoxrResampler*>[]> converters;
    std::vector<float> scratch;  // device thread only

    // The tick's per-channel frame cache; an entry belongs to the tick
    // generation it was filled in.
    Lock cacheLock;
    std::vector<std::vector<float>> cacheFrames;
    std::vector<size_t> cacheLength;
    std::vector<uint64_t> cacheGeneration;
    std::vector<uint8_t> cacheOk;
    uint64_t budgetGeneration = 0;
    int convertersMade = 0;
};

FeedCapture::FeedCapture() : feedMap_(maxFeeds) {}

FeedCapture::~FeedCapture()
{
    stop();
}

void FeedCapture::start(const std::optional<std::string>& inputDeviceUID, bool lowLatency)
{
    stop();
    if (!stream_.open(inputDeviceUID, lowLatency, *this)) {
        return;
    }
    const double rate = stream_.sampleRate();
    if (rate < 1) {
        const int count = stream_.channelCount();
        stream_.close();
        throw FeedCaptureError::unsupportedInputFormat(AudioEdgeRole::input, count, rate);
    }
    const bool pinned = AudioDeviceTuning::pinnedAt48k(rate);
    auto channels = std::make_shared<Channels>(
        stream_.channelCount(), pinned ? std::nullopt : std::optional<int64_t>(static_cast<int64_t>(rate)));
    {
        std::lock_guard<Lock> guard(lock_);
        channels_ = channels;
        state_.channelCount = static_cast<int>(channels->rings.size());
        state_.sampleRatePinned48k = pinned;
    }
    live_.store(channels.get(), std::memory_order_release);
    try {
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
    std::vector<FeedRoute> routes(maxFeeds);
    for (size_t i = 0; i < feeds.size() && i < routes.size(); ++i) {
        const auto& source = feeds[i].source;
        if (!source || *source < 1) {
            continue;
        }
        FeedRoute& route = routes[i];
        route.channel = static_cast<int>(*source - 1);
        route.gain = DSPConstants::linear(static_cast<float>(feeds[i].levelDB));
        if (route.gain > 1.0f) {
            route.clipper = std::make_unique<OpusSoftClipper>(1);
        }
    }
    std::lock_guard<Lock> guard(lock_);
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
    if (last != 0 && now > last) {
        uint64_t gap = diagTapMaxGapNS_.load(std::memory_order_relaxed);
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
    Channels* channels = live_.load(std::memory_order_acquire);
    if (channels == nullptr || deviceChannels == nullptr || frames == 0) {
        return;
    }
    noteTapCall(frames);
    const size_t usable = std::min(static_cast<size_t>(std::max(channelCount, 0)), channels->rings.size());
    for (size_t c = 0; c < usable; ++c) {
        const float* samples = deviceChannels[c];
        if (samples == nullptr) {
            continue;
        }
        if (!channels->fallbackSourceRate) {
            channels->rings[c]->write(samples, frames);
            continue;
        }
        SoxrResampler* converter = channels->converters[c].load(std::memory_order_acquire);
        if (converter == nullptr) {
            continue;  // nothing reads this channel
        }
        for (size_t done = 0; done < frames;) {
            const auto chunk = std::min<size_t>(frames - done, maxConverterInputFrames);
            const int64_t made =
                converter->process(samples + done, static_cast<int64_t>(chunk), channels->scratch.data(),
                                   static_cast<int64_t>(channels->scratch.size()));
            if (made > 0) {
                channels->rings[c]->write(channels->scratch.data(), static_cast<size_t>(made));
            }
            done += chunk;
        }
    }
}

bool FeedCapture::fallbackReady(Channels& channels, int channel)
{
    auto& slot = channels.converters[static_cast<size_t>(channel)];
    if (slot.load(std::memory_order_relaxed) != nullptr) {
        return true;
    }
    if (channels.convertersMade >= newConvertersPerTick) {
        return false;  // asked again on a later tick
    }
    ++channels.convertersMade;
    auto converter =
        SoxrResampler::create(*channels.fallbackSourceRate, static_cast<int64_t>(AudioDeviceTuning::engineSampleRate),
                              maxConverterInputFrames);
    if (converter) {
        slot.store(converter.get(), std::memory_order_release);
        channels.converterStore[static_cast<size_t>(channel)] = std::move(converter);
    }
    // Audio arrives from the device's next blocks on.
    return false;
}

bool FeedCapture::readInput(int channel, float gain, std::span<float> into)
{
    std::shared_ptr<Channels> channels;
    uint64_t generation = 0;
    {
        std::lock_guard<Lock> guard(lock_);
        channels = channels_;
        generation = tickGeneration_;
    }
    if (!channels || channel < 0 || static_cast<size_t>(channel) >= channels->rings.size()) {
        return false;
    }
    const auto c = static_cast<size_t>(channel);
    std::lock_guard<Lock> guard(channels->cacheLock);
    if (generation != 0 && channels->cacheGeneration[c] == generation) {
        if (channels->cacheOk[c] == 0) {
            return false;
        }
        const size_t n = std::min(channels->cacheLength[c], into.size());
        const float* frame = channels->cacheFrames[c].data();
        std::transform(frame, frame + n, into.begin(), [gain](float s) { return s * gain; });
        return true;
    }
    if (channels->budgetGeneration != generation) {
        channels->budgetGeneration = generation;
        channels->convertersMade = 0;
    }
    if (channels->fallbackSourceRate && !fallbackReady(*channels, channel)) {
        if (generation != 0) {
            channels->cacheGeneration[c] = generation;
            channels->cacheOk[c] = 0;
        }
        return false;
    }
    if (generation == 0) {
        return channels->rings[c]->read(into.data(), into.size(), gain);
    }
    auto& frame = channels->cacheFrames[c];
    if (frame.size() < into.size()) {
        frame.resize(into.size());  // once per channel and frame length
    }
    const bool ok = channels->rings[c]->read(frame.data(), into.size(), 1.0f);
    channels->cacheGeneration[c] = generation;
    channels->cacheOk[c] = ok ? 1 : 0;
    channels->cacheLength[c] = into.size();
    if (ok) {
        std::transform(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(into.size()), into.begin(),
                       [gain](float s) { return s * gain; });
    }
    return ok;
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
    const int64_t minBlock = diagTapMinFrames_.exchange(INT64_MAX, std::memory_order_relaxed);
    const int64_t maxBlock = diagTapMaxFrames_.exchange(0, std::memory_order_relaxed);
    char line[160];
    std::snprintf(line, sizeof line,
                  "DIAG capture tap: %" PRId64 " cb, %" PRId64 " samp, cb %" PRId64 "-%" PRId64 " f, maxgap %.1f ms",
                  callbacks, frames, minBlock == INT64_MAX ? 0 : minBlock, maxBlock, static_cast<double>(maxGap) / 1e6);
    std::vector<std::string> lines{line};
    std::shared_ptr<Channels> channels;
    {
        std::lock_guard<Lock> guard(lock_);
        channels = channels_;
    }
    if (channels) {
        appendRingDiagLines("DIAG ring ch", channels->rings, lines);
    }
    return lines;
}

AudioEdgeState FeedCapture::state() const
{
    std::lock_guard<Lock> guard(lock_);
    return state_;
}

}  // namespace rudodivo
