/*
 * Builds a whole WAV file in memory, a 44-byte header and then the samples, and writes it in one
 * go. Numbers are laid out byte by byte, so the result does not depend on the machine's byte
 * order.
 */
#include "console_kit/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace rudodivo {
namespace {

// Lowest byte first: 16000 (0x3E80) in 4 bytes gives 80 3E 00 00.
void putLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void writePcm16Wav(const std::string& path, std::span<const float> samples, int sampleRate)
{
    constexpr uint32_t bytesPerSample = 2;
    const auto dataBytes = static_cast<uint32_t>(samples.size() * bytesPerSample);
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes, 44 - 8 = 36: 100 samples give 236.
    putLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLittleEndian(out, 16, 4);  // format chunk size
    putLittleEndian(out, 1, 2);   // PCM
    putLittleEndian(out, 1, 2);   // mono
    putLittleEndian(out, static_cast<uint32_t>(sampleRate), 4);
    // Bytes per second, 96000 at 48000 Hz.
    putLittleEndian(out, static_cast<uint32_t>(sampleRate) * bytesPerSample, 4);
    putLittleEndian(out, bytesPerSample, 2);
    putLittleEndian(out, 16, 2);
    out += "data";
    putLittleEndian(out, dataBytes, 4);
    for (const float sample : samples) {
        // Clamping first keeps the product within int16_t: 1 gives 32767, -1 gives -32767 and 0.5
        // gives 16384.
        const auto value = static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        putLittleEndian(out, static_cast<uint16_t>(value), 2);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // A failed open shows here too, as it leaves the stream in a failed state.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace rudodivo
