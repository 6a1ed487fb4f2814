#pragma once

// Statistics of the bridge output's render thread: callbacks so far and the
// largest absolute sample rendered per channel (never reset). Written by the
// device's render thread without locks, read from any thread.

#include <array>
#include <atomic>
#include <cstdint>

namespace rudodivo {

class RenderCounter final {
public:
    // Channels beyond this keep no peak.
    static constexpr int maxChannels = 256;

    void noteCallback() { count_.fetch_add(1, std::memory_order_relaxed); }
    int64_t count() const { return count_.load(std::memory_order_relaxed); }

    // The channel's peak becomes the larger of itself and `value`.
    void notePeak(int channel, float value)
    {
        if (channel < 0 || channel >= maxChannels) {
            return;
        }
        auto& peak = peaks_[static_cast<size_t>(channel)];
        float stored = peak.load(std::memory_order_relaxed);
        while (value > stored && !peak.compare_exchange_weak(stored, value, std::memory_order_relaxed)) {
        }
    }
    // The channel's stored peak, 0 when none.
    float peak(int channel) const
    {
        if (channel < 0 || channel >= maxChannels) {
            return 0;
        }
        return peaks_[static_cast<size_t>(channel)].load(std::memory_order_relaxed);
    }

private:
    std::atomic<int64_t> count_{0};
    std::array<std::atomic<float>, maxChannels> peaks_{};
};

}  // namespace rudodivo
