#pragma once

// Minimal WAV reading and writing for the offline mixer: mono (or the first
// channel of several) at 48 kHz, 16-bit PCM or 32-bit float in, 32-bit float
// out.

#include <stdexcept>
#include <string>
#include <vector>

namespace rudodivo::mixoffline {

struct WavError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The first channel's samples; throws WavError with a readable reason.
std::vector<float> readWav(const std::string& path, int requiredRate);

// Writes mono 32-bit float samples; throws WavError.
void writeWav(const std::string& path, const std::vector<float>& samples, int rate);

}  // namespace rudodivo::mixoffline
