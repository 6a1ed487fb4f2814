#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rudodivo::link {

// A bounds-checked reader of little-endian fields over a payload. Every
// read yields none, without moving, when fewer bytes remain than it needs;
// otherwise it returns the value and moves past it. A value; one thread.
class DataCursor {
public:
    explicit DataCursor(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

    size_t remaining() const noexcept { return bytes_.size() - position_; }

    std::optional<uint8_t> readUInt8() noexcept;
    std::optional<uint16_t> readUInt16() noexcept;
    std::optional<uint32_t> readUInt32() noexcept;
    std::optional<double> readFloat64() noexcept;
    // A UInt16 byte length, then that many bytes of UTF-8; ill-formed bytes
    // become U+FFFD. None when the prefix or the stated bytes are missing.
    std::optional<std::string> readString();
    std::optional<std::vector<uint8_t>> readFixedBytes(size_t count);

private:
    std::optional<std::span<const uint8_t>> take(size_t count) noexcept;

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace rudodivo::link
