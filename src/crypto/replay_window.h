#pragma once

#include <cstdint>

namespace rudodivo {

// Sliding window over the last 64 sequences of one received stream. Bit i of
// bitmap set means sequence highest - i was accepted.
struct ReplayWindow {
    static constexpr uint64_t width = 64;

    uint64_t highest = 0;
    uint64_t bitmap = 0;
    bool primed = false;

    // Whether the sequence is new; records it when it is. A rejected sequence
    // (seen before, or 64 or more below the highest) leaves the window as it was.
    bool accept(uint64_t sequence) noexcept
    {
        if (!primed) {
            highest = sequence;
            bitmap = 1;
            primed = true;
            return true;
        }
        if (sequence > highest) {
            const uint64_t shift = sequence - highest;
            bitmap = shift < width ? (bitmap << shift) | 1 : 1;
            highest = sequence;
            return true;
        }
        const uint64_t age = highest - sequence;
        if (age >= width || (bitmap >> age) & 1)
            return false;
        bitmap |= uint64_t{1} << age;
        return true;
    }

    friend bool operator==(const ReplayWindow&, const ReplayWindow&) = default;
};

}  // namespace rudodivo
