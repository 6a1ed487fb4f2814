#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rudodivo::testing {

// Walks a buffer line by line so that what a benchmark touched before leaves
// the core's private caches. The default is four times a 1 MiB L2: state
// swept out this way still sits in a large shared L3, as each member's state
// does in the engine between two of its ticks (every encoder, decoder and
// cipher context of a thousand consoles in turn).
class CacheSweep {
public:
    static constexpr size_t privateCacheSweepBytes = size_t{4} << 20;

    explicit CacheSweep(size_t bytes = privateCacheSweepBytes) : lines_(bytes / cacheLineBytes, 1) {}

    void run()
    {
        uint64_t sum = 0;
        for (Line& line : lines_) {
            ++line.word;
            sum += line.word;
        }
        sink_ = sum;
    }

private:
    static constexpr size_t cacheLineBytes = 64;
    struct alignas(cacheLineBytes) Line {
        Line(uint64_t value) : word(value) {}
        uint64_t word;
    };

    std::vector<Line> lines_;
    volatile uint64_t sink_ = 0;
};

}  // namespace rudodivo::testing
