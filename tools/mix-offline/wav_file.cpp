/*
 * Converts between WAV files and mono float samples. Reading loads the whole file into memory,
 * walks its RIFF chunks for the format and the sample data, checks both once the walk is done, and
 * only then decodes the first channel. Writing builds the complete file image in a string and
 * sends it to disk in one call. Both directions assemble numbers byte by byte in little-endian
 * order, so the host's byte order doesn't matter, and both report failure by throwing WavError
 * with the path in front.
 */
#include "wav_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rudodivo::mixoffline {

namespace {

constexpr std::uint16_t formatPCM = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

std::uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::vector<float> readWav(const std::string& path, int requiredRate)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw WavError(path + ": cannot open");
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        throw WavError(path + ": not a RIFF/WAVE file");
    }
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = le32(chunk + 4);
        const std::size_t body = pos + 8;
        // The loop condition guarantees a whole 8-byte header, so this subtraction can't wrap
        // below zero.
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) {
                throw WavError(path + ": damaged format chunk");
            }
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            // The extensible form keeps the real format code in the first two bytes of its
            // subformat field, 24 bytes into the body, hence the minimum of 26. A shorter chunk
            // keeps 0xFFFE and is refused by the format check below.
            if (format == formatExtensible && size >= 26) {
                format = le16(chunk + 8 + 24);
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataSize = size > available ? available : size;  // a truncated file keeps what it has
        }
        // Chunks are padded to even length and the pad byte isn't counted in size: a 5-byte body
        // advances by 6.
        pos = body + size + (size & 1u);
    }
    if (channels == 0 || data == nullptr) {
        throw WavError(path + ": no format or no data chunk");
    }
    if (static_cast<int>(rate) != requiredRate) {
        throw WavError(path + ": sample rate " + std::to_string(rate) + " Hz, expected " +
                       std::to_string(requiredRate));
    }
    const bool pcm16 = format == formatPCM && bits == 16;
    const bool float32 = format == formatFloat && bits == 32;
    if (!pcm16 && !float32) {
        throw WavError(path + ": only 16-bit PCM and 32-bit float are read");
    }
    // Nonzero by now, since channels and bits have been checked. The division below drops an
    // incomplete last frame: 10 bytes of 16-bit stereo give 2 samples.
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
    std::vector<float> samples(dataSize / frameBytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const unsigned char* p = data + i * frameBytes;
        if (pcm16) {
            // The signed cast restores negative values, and dividing by 32768 maps -32768 to
            // exactly -1.0.
            samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
        } else {
            const std::uint32_t raw = le32(p);
            std::memcpy(&samples[i], &raw, sizeof raw);
        }
    }
    return samples;
}

void writeWav(const std::string& path, const std::vector<float>& samples, int rate)
{
    std::string out;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.append("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, formatFloat);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate) * 4);
    put16(out, 4);
    put16(out, 32);
    out.append("data");
    put32(out, dataBytes);
    for (const float s : samples) {
        std::uint32_t raw = 0;
        std::memcpy(&raw, &s, sizeof raw);
        put32(out, raw);
    }
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) {
        throw WavError(path + ": cannot write");
    }
}

}  // namespace rudodivo::mixoffline
