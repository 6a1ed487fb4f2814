// rudodivo-wakeprobe --seconds S [--period-us P]
//
// Sleeps to absolute deadlines every P microseconds (default 1,000) for S
// seconds at the tick thread's real-time priority and prints, as one line,
// how late it woke:
//   wakes=N late5ms=A late20ms=B longestUs=L
// Run pinned to a core the engine and the load do not use, it tells the
// machine's own stalls (a hypervisor that stops its virtual processors, a
// kernel that cannot be preempted) from the engine's: a tick thread cannot
// keep a deadline its processor does not give it.

#include <time.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/realtime_promotion.h"

namespace {

constexpr uint64_t nanosPerMicro = 1'000;
constexpr uint64_t nanosPerSecond = 1'000'000'000;
// A wake-up this late costs a playout buffer a frame's margin ...
constexpr uint64_t lateFrameShareNanos = 5'000'000;
// ... and this late, a whole 20 ms tick.
constexpr uint64_t lateTickNanos = 20'000'000;

constexpr const char* probeUsage = "usage: rudodivo-wakeprobe --seconds S [--period-us P]";

struct ProbeOptions {
    uint64_t seconds = 0;
    uint64_t periodMicros = 1'000;
};

struct WakeTally {
    uint64_t wakes = 0;
    uint64_t lateFrameShare = 0;
    uint64_t lateTick = 0;
    uint64_t longestNanos = 0;

    void add(uint64_t latenessNanos)
    {
        ++wakes;
        lateFrameShare += latenessNanos >= lateFrameShareNanos ? 1 : 0;
        lateTick += latenessNanos >= lateTickNanos ? 1 : 0;
        longestNanos = latenessNanos > longestNanos ? latenessNanos : longestNanos;
    }
};

uint64_t monotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * nanosPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

void sleepUntil(uint64_t deadlineNanos)
{
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineNanos / nanosPerSecond);
    deadline.tv_nsec = static_cast<long>(deadlineNanos % nanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
}

uint64_t positiveNumber(std::string_view name, const std::string& text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0)
        throw std::invalid_argument(std::string(name) + " wants a whole number above 0");
    return value;
}

ProbeOptions parseOptions(int argc, char** argv)
{
    ProbeOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--seconds")
            options.seconds = positiveNumber(name, argv[i + 1]);
        else if (name == "--period-us")
            options.periodMicros = positiveNumber(name, argv[i + 1]);
        else
            throw std::invalid_argument("unknown option " + std::string(name));
    }
    if (argc % 2 == 0)
        throw std::invalid_argument(std::string(argv[argc - 1]) + " needs a value");
    if (options.seconds == 0)
        throw std::invalid_argument("--seconds is required");
    return options;
}

WakeTally probe(const ProbeOptions& options)
{
    const uint64_t period = options.periodMicros * nanosPerMicro;
    const uint64_t end = monotonicNanos() + options.seconds * nanosPerSecond;
    WakeTally tally;
    for (uint64_t deadline = monotonicNanos() + period; deadline < end;) {
        sleepUntil(deadline);
        const uint64_t woke = monotonicNanos();
        tally.add(woke - deadline);
        deadline += period;
        // After a stall the schedule starts again from now, so one stall is
        // counted once and not again for every deadline it swallowed.
        if (deadline <= woke)
            deadline = woke + period;
    }
    return tally;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s\n", probeUsage);
        return 0;
    }
    ProbeOptions options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        if (argc > 1)
            std::fprintf(stderr, "rudodivo-wakeprobe: %s\n", error.what());
        std::fprintf(stderr, "%s\n", probeUsage);
        return 2;
    }
    try {
        const uint64_t period = options.periodMicros * nanosPerMicro;
        rudodivo::promoteCurrentThreadToRealtime(rudodivo::RealtimeRequest::forPeriod(period, 0.05),
                                                 "rudodivo.wakeprobe");
        const WakeTally tally = probe(options);
        std::printf("wakes=%llu late5ms=%llu late20ms=%llu longestUs=%llu\n",
                    static_cast<unsigned long long>(tally.wakes), static_cast<unsigned long long>(tally.lateFrameShare),
                    static_cast<unsigned long long>(tally.lateTick),
                    static_cast<unsigned long long>(tally.longestNanos / nanosPerMicro));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rudodivo-wakeprobe: %s\n", error.what());
        return 2;
    }
}
