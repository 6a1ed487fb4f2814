#pragma once

// Writes mono audio as a 16-bit PCM WAV file (samples clipped to ±1).

#include <span>
#include <string>

namespace rudodivo {

// Throws std::runtime_error naming the path when the file cannot be written.
void writePcm16Wav(const std::string& path, std::span<const float> samples, int sampleRate);

}  // namespace rudodivo
