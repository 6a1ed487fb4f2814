// One 20 ms mix tick for 64, 256 and 1024 listeners on 8, 32 and 128
// channels with one talker in ten, next to two plain vectorized references
// over the same frames in the same run:
//   BM_FlatMixMinus   one sum of every talker, then per listener a copy less
//                     its own frame and the hard limit (no routing at all);
//   BM_PerListenerSum per listener, the sum of exactly the voices it hears
//                     and the hard limit (routing without any sharing).
// The flat reference computes one output per listener, while the tick
// computes each distinct mix once. BM_TickAgainstReferences runs the tick,
// the flat reference and a distinct-mix reference (the very mixes the tick
// computes, grouped by their signature outside the timing, each summed once
// with its gains and priority duck, then limited; checked against the tick's
// output) interleaved in one loop, and reports the tick's time over each:
// flat_ratio and distinct_ratio.
// Counters: ns_per_listener, distinct_mixes (encodes the engine would run).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mix/dsp_constants.h"
#include "mix/routing_inspector.h"
#include "mix/routing_matrix.h"

namespace rudodivo {
namespace {

constexpr int frameSamples = 960;
constexpr int talkerEvery = 10;  // 10 % of the operators talk
constexpr int slotsPerGroup = 10;
constexpr int channelsPerGroupStep = 4;  // neighbouring groups share six channels

Uuid makeID(std::uint8_t kind, int n)
{
    Uuid::Bytes bytes{};
    bytes[0] = kind;
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

struct Scenario {
    int listeners;
    int channels;
    int groups;
    RoutingSnapshot snapshot;
    std::vector<std::string> names;
    std::vector<std::vector<float>> frames;

    Scenario(int listenerCount, int channelCount) : listeners(listenerCount), channels(channelCount)
    {
        groups = std::max(1, channels / channelsPerGroupStep);
        for (int c = 0; c < channels; ++c) {
            snapshot.channelModes[makeID(0xC0, c)] = c % 8 == 7 ? ChannelMode::priority : ChannelMode::normal;
        }
        for (int g = 0; g < groups; ++g) {
            std::vector<std::optional<Uuid>> slots;
            for (int k = 0; k < slotsPerGroup; ++k) {
                slots.push_back(k < channels
                                    ? std::optional<Uuid>(makeID(0xC0, (g * channelsPerGroupStep + k) % channels))
                                    : std::nullopt);
            }
            snapshot.groupSlots[makeID(0x60, g)] = slots;
            snapshot.groupOrder.push_back(makeID(0x60, g));
        }
        std::set<Uuid> all;
        for (const auto& [id, mode] : snapshot.channelModes) {
            all.insert(id);
        }
        for (int u = 0; u < listeners; ++u) {
            const std::string name = "operator-" + std::to_string(u);
            names.push_back(name);
            snapshot.talkAllowed[name] = all;
            snapshot.listenAllowed[name] = all;
            snapshot.groupsAllowed[name] = {makeID(0x60, u % groups)};
            snapshot.startupGroup[name] = makeID(0x60, u % groups);
            std::vector<float> frame(frameSamples);
            for (int i = 0; i < frameSamples; ++i) {
                frame[static_cast<std::size_t>(i)] = 0.01f * static_cast<float>((u * 7 + i * 13) % 41 - 20);
            }
            frames.push_back(frame);
        }
    }

    bool talks(int u) const { return u % talkerEvery == 0; }

    // "operator-17" is operator 17.
    static int indexOf(const std::string& name) { return std::stoi(name.substr(name.find('-') + 1)); }
};

struct Rig {
    Scenario scenario;
    RoutingMatrix matrix;
    std::vector<int> slots;

    Rig(int listeners, int channels) : scenario(listeners, channels), matrix(scenario.snapshot, false)
    {
        for (int u = 0; u < listeners; ++u) {
            const std::string& name = scenario.names[static_cast<std::size_t>(u)];
            matrix.userJoined(name);
            slots.push_back(matrix.userSlot(name));
            if (scenario.talks(u)) {
                matrix.setTalkSlots(name, static_cast<std::uint16_t>(1u << ((u / talkerEvery) % slotsPerGroup)));
            }
            if (u % 5 == 1) {
                matrix.setSlotTrims(name, {0, -6});
            }
        }
    }

    // The frames are written once; a tick only marks them as delivered (in
    // the server the playout writes them, which is not the mix's cost).
    void writeFrames()
    {
        for (std::size_t u = 0; u < slots.size(); ++u) {
            std::copy(scenario.frames[u].begin(), scenario.frames[u].end(), matrix.senderFrame(slots[u]));
        }
    }

    void tick()
    {
        matrix.beginTickInput();
        for (std::size_t u = 0; u < slots.size(); ++u) {
            matrix.senderFrame(slots[u]);
            if (scenario.talks(static_cast<int>(u))) {
                matrix.setKeyed(slots[u]);
            }
        }
        matrix.mixTick();
    }
};

void BM_MixTick(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    rig.writeFrames();
    for (int warm = 0; warm < 5; ++warm) {
        rig.tick();
    }
    for (auto _ : state) {
        rig.tick();
        benchmark::DoNotOptimize(rig.matrix.listenerMixes().data());
    }
    std::set<std::uint64_t> distinct;
    for (const auto& mix : rig.matrix.listenerMixes()) {
        distinct.insert(mix.signature);
    }
    state.counters["distinct_mixes"] = static_cast<double>(distinct.size());
    state.counters["mixes"] = static_cast<double>(rig.matrix.listenerMixes().size());
    state.counters["ns_per_listener"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline float limited(float s)
{
    constexpr float limit = DSPConstants::hardLimitLinear;
    const float y = s < limit ? s : limit;
    return y >= -limit ? y : -limit;
}

// The reference loops, written plainly for the vectorizer.
__attribute__((noinline)) void addInto(float* __restrict acc, const float* __restrict src)
{
    for (int i = 0; i < frameSamples; ++i) {
        acc[i] += src[i];
    }
}

__attribute__((noinline)) void minusAndLimit(float* __restrict out, const float* __restrict bus,
                                             const float* __restrict own, float g)
{
    for (int i = 0; i < frameSamples; ++i) {
        out[i] = limited(bus[i] - g * own[i]);
    }
}

__attribute__((noinline)) void limitInPlace(float* __restrict out)
{
    for (int i = 0; i < frameSamples; ++i) {
        out[i] = limited(out[i]);
    }
}

struct FlatReference {
    std::vector<float> bus = std::vector<float>(frameSamples);
    std::vector<std::vector<float>> out;

    explicit FlatReference(const Scenario& scenario) : out(scenario.frames.size(), std::vector<float>(frameSamples)) {}

    void run(const Scenario& scenario)
    {
        std::fill(bus.begin(), bus.end(), 0.0f);
        for (std::size_t u = 0; u < scenario.frames.size(); ++u) {
            if (scenario.talks(static_cast<int>(u))) {
                addInto(bus.data(), scenario.frames[u].data());
            }
        }
        for (std::size_t u = 0; u < scenario.frames.size(); ++u) {
            const float g = scenario.talks(static_cast<int>(u)) ? 1.0f : 0.0f;
            minusAndLimit(out[u].data(), bus.data(), scenario.frames[u].data(), g);
        }
    }
};

void BM_FlatMixMinus(benchmark::State& state)
{
    Scenario scenario(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    FlatReference flat(scenario);
    for (auto _ : state) {
        flat.run(scenario);
        benchmark::DoNotOptimize(flat.out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_listener"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PerListenerSum(benchmark::State& state)
{
    // The voices each listener hears, taken from the routing matrix itself.
    Rig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    rig.writeFrames();
    rig.tick();
    const auto talkers = RoutingInspector(rig.matrix).channelTalkers();
    const auto listeners = RoutingInspector(rig.matrix).channelListeners();
    std::vector<std::vector<int>> voices(rig.scenario.frames.size());
    for (std::size_t u = 0; u < voices.size(); ++u) {
        std::set<int> heard;
        for (const auto& [channel, names] : listeners) {
            if (names.count(rig.scenario.names[u]) == 0 || talkers.count(channel) == 0) {
                continue;
            }
            for (const std::string& t : talkers.at(channel)) {
                const int index = Scenario::indexOf(t);
                if (static_cast<std::size_t>(index) != u) {
                    heard.insert(index);
                }
            }
        }
        voices[u].assign(heard.begin(), heard.end());
    }
    std::vector<std::vector<float>> out(voices.size(), std::vector<float>(frameSamples));
    for (auto _ : state) {
        for (std::size_t u = 0; u < voices.size(); ++u) {
            float* o = out[u].data();
            std::fill(o, o + frameSamples, 0.0f);
            for (const int v : voices[u]) {
                addInto(o, rig.scenario.frames[static_cast<std::size_t>(v)].data());
            }
            limitInPlace(o);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_listener"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

__attribute__((noinline)) void addScaledInto(float* __restrict acc, const float* __restrict src, float g)
{
    for (int i = 0; i < frameSamples; ++i) {
        acc[i] += g * src[i];
    }
}

__attribute__((noinline)) void duckAndLimit(float* __restrict out, const float* __restrict normal,
                                            const float* __restrict priority, float duck)
{
    for (int i = 0; i < frameSamples; ++i) {
        out[i] = limited(duck * normal[i] + priority[i]);
    }
}

// One distinct mix as the tick builds it: the voices of one representative
// listener (itself left out) with their gains, normal voices under the
// priority duck.
struct DistinctMix {
    std::vector<std::pair<int, float>> normal;
    std::vector<std::pair<int, float>> priority;
    float duck = 1.0f;
    const float* tickOutput = nullptr;  // the tick's own mix, for the check
};

// Groups the listeners of the last tick by signature and takes each group's
// voices from the routing tables. Not timed.
std::vector<DistinctMix> distinctMixes(const Rig& rig)
{
    const RoutingMatrix& matrix = rig.matrix;
    const auto talkers = RoutingInspector(matrix).channelTalkers();
    const auto listeners = RoutingInspector(matrix).channelListeners();
    std::map<std::uint64_t, int> representative;
    std::map<std::uint64_t, const float*> output;
    for (const auto& mix : matrix.listenerMixes()) {
        representative.emplace(mix.signature, mix.userSlot);
        output.emplace(mix.signature, mix.samples);
    }
    std::vector<DistinctMix> result;
    for (const auto& [signature, slot] : representative) {
        const std::string& name = matrix.userName(slot);
        const auto gains = RoutingInspector(matrix).channelGains(name);
        std::map<int, float> normal;
        std::map<int, float> priority;
        for (const auto& [channel, names] : listeners) {
            if (names.count(name) == 0 || talkers.count(channel) == 0) {
                continue;
            }
            const float gain = gains.count(channel) != 0 ? gains.at(channel) : 1.0f;
            const bool isPriority = rig.scenario.snapshot.channelModes.at(channel) == ChannelMode::priority;
            for (const std::string& t : talkers.at(channel)) {
                const int index = Scenario::indexOf(t);
                if (t == name || !rig.scenario.talks(index)) {
                    continue;
                }
                float& g = (isPriority ? priority : normal)[index];
                g = std::max(g, gain);
            }
        }
        std::erase_if(normal, [&](const auto& voice) { return priority.count(voice.first) != 0; });
        DistinctMix mix;
        mix.normal.assign(normal.begin(), normal.end());
        mix.priority.assign(priority.begin(), priority.end());
        mix.duck = RoutingInspector(matrix).duckGain(name).value_or(1.0f);
        mix.tickOutput = output.at(signature);
        result.push_back(std::move(mix));
    }
    return result;
}

struct DistinctReference {
    std::vector<DistinctMix> mixes;
    std::vector<std::vector<float>> out;
    std::vector<float> normal = std::vector<float>(frameSamples);
    std::vector<float> priority = std::vector<float>(frameSamples);

    explicit DistinctReference(const Rig& rig)
        : mixes(distinctMixes(rig)), out(mixes.size(), std::vector<float>(frameSamples))
    {
    }

    void run(const Scenario& scenario)
    {
        for (std::size_t m = 0; m < mixes.size(); ++m) {
            std::fill(normal.begin(), normal.end(), 0.0f);
            std::fill(priority.begin(), priority.end(), 0.0f);
            for (const auto& [voice, gain] : mixes[m].normal) {
                addScaledInto(normal.data(), scenario.frames[static_cast<std::size_t>(voice)].data(), gain);
            }
            for (const auto& [voice, gain] : mixes[m].priority) {
                addScaledInto(priority.data(), scenario.frames[static_cast<std::size_t>(voice)].data(), gain);
            }
            duckAndLimit(out[m].data(), normal.data(), priority.data(), mixes[m].duck);
        }
    }

    // The largest difference between a reference mix and the tick's.
    float largestDifference() const
    {
        float largest = 0.0f;
        for (std::size_t m = 0; m < mixes.size(); ++m) {
            for (int i = 0; i < frameSamples; ++i) {
                largest = std::max(largest, std::fabs(out[m][static_cast<std::size_t>(i)] - mixes[m].tickOutput[i]));
            }
        }
        return largest;
    }
};

template <class F>
double secondsOf(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TickAgainstReferences(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    rig.writeFrames();
    for (int warm = 0; warm < 5; ++warm) {
        rig.tick();
    }
    DistinctReference distinct(rig);
    distinct.run(rig.scenario);
    // Checked once against the tick: the same mixes, to float rounding.
    constexpr float sameMix = 1e-5f;
    if (distinct.largestDifference() > sameMix) {
        state.SkipWithError("the distinct-mix reference differs from the tick");
        return;
    }
    FlatReference flat(rig.scenario);
    double tickSeconds = 0;
    double flatSeconds = 0;
    double distinctSeconds = 0;
    for (auto _ : state) {
        // The order turns round, so that no part always runs on a warm cache.
        for (int part = 0; part < 3; ++part) {
            switch ((part + static_cast<int>(state.iterations())) % 3) {
            case 0:
                tickSeconds += secondsOf([&] { rig.tick(); });
                benchmark::DoNotOptimize(rig.matrix.listenerMixes().data());
                break;
            case 1:
                flatSeconds += secondsOf([&] { flat.run(rig.scenario); });
                benchmark::DoNotOptimize(flat.out.data());
                break;
            default:
                distinctSeconds += secondsOf([&] { distinct.run(rig.scenario); });
                benchmark::DoNotOptimize(distinct.out.data());
                break;
            }
            benchmark::ClobberMemory();
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["tick_us"] = tickSeconds / iterations * 1e6;
    state.counters["flat_us"] = flatSeconds / iterations * 1e6;
    state.counters["distinct_us"] = distinctSeconds / iterations * 1e6;
    state.counters["flat_ratio"] = tickSeconds / flatSeconds;
    state.counters["distinct_ratio"] = tickSeconds / distinctSeconds;
    state.counters["distinct_mixes"] = static_cast<double>(distinct.mixes.size());
}

// The server's talkers send their talk key again every second, so most ticks
// follow an update that changes nothing. Two rigs alike, interleaved in one
// loop: one with two such updates before each tick, one without; the ratio
// is what those updates cost the tick (1 when they cost nothing).
void BM_TickAfterResentTalkKeys(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    Rig quiet(listeners, channels);
    Rig resent(listeners, channels);
    for (Rig* rig : {&quiet, &resent}) {
        rig->writeFrames();
        for (int warm = 0; warm < 5; ++warm) {
            rig->tick();
        }
    }
    const auto resendKeys = [&](int n) {
        for (int k = 0; k < 2; ++k) {
            const int u = ((n * 2 + k) * talkerEvery) % listeners;
            resent.matrix.setTalkSlots(resent.scenario.names[static_cast<std::size_t>(u)],
                                       static_cast<std::uint16_t>(1u << ((u / talkerEvery) % slotsPerGroup)));
        }
    };
    double quietSeconds = 0;
    double resentSeconds = 0;
    int n = 0;
    for (auto _ : state) {
        // The order turns round, so that neither always runs on a warm cache.
        const bool resentFirst = n % 2 == 0;
        for (int part = 0; part < 2; ++part) {
            if ((part == 0) == resentFirst) {
                resentSeconds += secondsOf([&] {
                    resendKeys(n);
                    resent.tick();
                });
                benchmark::DoNotOptimize(resent.matrix.listenerMixes().data());
            } else {
                quietSeconds += secondsOf([&] { quiet.tick(); });
                benchmark::DoNotOptimize(quiet.matrix.listenerMixes().data());
            }
            benchmark::ClobberMemory();
        }
        ++n;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["quiet_us"] = quietSeconds / iterations * 1e6;
    state.counters["resent_us"] = resentSeconds / iterations * 1e6;
    state.counters["resent_ratio"] = resentSeconds / quietSeconds;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (const int listeners : {64, 256, 1024}) {
        for (const int channels : {8, 32, 128}) {
            b->Args({listeners, channels});
        }
    }
    b->ArgNames({"listeners", "channels"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MixTick)->Apply(sizes);
BENCHMARK(BM_FlatMixMinus)->Apply(sizes);
BENCHMARK(BM_PerListenerSum)->Apply(sizes);
BENCHMARK(BM_TickAgainstReferences)->Apply(sizes);
BENCHMARK(BM_TickAfterResentTalkKeys)
    ->Args({1024, 32})
    ->ArgNames({"listeners", "channels"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rudodivo
