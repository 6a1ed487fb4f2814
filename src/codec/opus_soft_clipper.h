#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rudodivo {

// Soft-clips float PCM with a memory per channel, so a stream clipped in
// consecutive calls is treated as one continuous signal.
class OpusSoftClipper final {
public:
    explicit OpusSoftClipper(int32_t channels);

    // Clips whole frames of `count` samples (absent: all of `samples`);
    // a trailing partial frame is left as it is. channels must not be 0.
    void process(std::vector<float>& samples, std::optional<size_t> count = std::nullopt);
    void process(float* samples, size_t count);

    const std::vector<float>& memory() const { return memory_; }
    int32_t channels() const { return channels_; }

private:
    std::vector<float> memory_;
    int32_t channels_;
};

}  // namespace rudodivo
