#pragma once

// Reads a fuzz input as a stream of operations: bytes and big-endian numbers
// (0 past the end), and runs of bytes cut short at the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rudodivo::fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>((byte() << 8) | byte()); }
    uint32_t u24() { return static_cast<uint32_t>((byte() << 16) | (byte() << 8) | byte()); }
    std::span<const uint8_t> take(size_t count)
    {
        count = std::min(count, size_ - std::min(at_, size_));
        std::span<const uint8_t> out(data_ + at_, count);
        at_ += count;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace rudodivo::fuzzing
