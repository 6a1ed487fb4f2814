#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace rudodivo {

// Cursor over a byte buffer (often a slice of a larger one) that reads
// big-endian integers and throws WireError::truncated at the end.
class BigEndianReader {
public:
    explicit BigEndianReader(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

    // The byte at the position, advancing by one; throws truncated (without
    // advancing) when the position has reached the end.
    uint8_t readUInt8();
    // Two, four or eight bytes, most significant first. Stops at the first
    // missing byte with truncated; the bytes read before stay consumed.
    uint16_t readUInt16();
    uint32_t readUInt32();
    uint64_t readUInt64();

    size_t position() const noexcept { return position_; }
    size_t remaining() const noexcept { return bytes_.size() - position_; }
    bool isAtEnd() const noexcept { return position_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

// Writers of big-endian integers into a buffer of at least the integer's size.
// Each byte is written by its own statement, the most significant first:
// the compiler merges them into one byte swap and one store (a loop over
// the bytes stays a loop of single-byte stores, and a wider load of the
// bytes soon after cannot be served from them).
inline void storeBigEndian16(uint8_t* out, uint16_t value) noexcept
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}
inline void storeBigEndian32(uint8_t* out, uint32_t value) noexcept
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}
inline void storeBigEndian64(uint8_t* out, uint64_t value) noexcept
{
    storeBigEndian32(out, static_cast<uint32_t>(value >> 32));
    storeBigEndian32(out + 4, static_cast<uint32_t>(value));
}
// Readers of big-endian integers, written out byte by byte for the same
// reason: the compiler makes one load and one byte swap of them.
inline uint16_t loadBigEndian16(const uint8_t* in) noexcept
{
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}
inline uint32_t loadBigEndian32(const uint8_t* in) noexcept
{
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}
inline uint64_t loadBigEndian64(const uint8_t* in) noexcept
{
    return (static_cast<uint64_t>(loadBigEndian32(in)) << 32) | loadBigEndian32(in + 4);
}

}  // namespace rudodivo
