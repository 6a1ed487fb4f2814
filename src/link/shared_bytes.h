#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rudodivo::link {

// Bytes that several holders share without copying: a sender's encoded Opus
// data in a vector, or a received datagram still in the receive buffer it
// was read into. The bytes stay valid and unchanged while any copy of this
// value lives (the owner keeps them); a value that may cross threads.
class SharedBytes {
public:
    SharedBytes() = default;
    // Shares a vector: the bytes are all of it.
    SharedBytes(std::shared_ptr<const std::vector<uint8_t>> vector) noexcept  // NOLINT: a vector is shared bytes
        : bytes_(vector ? std::span<const uint8_t>(*vector) : std::span<const uint8_t>{}), owner_(std::move(vector))
    {
    }
    // Shares `bytes`, which `owner` keeps alive and unchanged.
    SharedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes) noexcept
        : bytes_(bytes), owner_(std::move(owner))
    {
    }

    const uint8_t* data() const noexcept { return bytes_.data(); }
    size_t size() const noexcept { return bytes_.size(); }
    std::span<const uint8_t> span() const noexcept { return bytes_; }
    explicit operator bool() const noexcept { return owner_ != nullptr; }

    // Both empty, or the same bytes held by the same owner.
    bool sharesBytesWith(const SharedBytes& other) const noexcept
    {
        return owner_ == other.owner_ && bytes_.data() == other.bytes_.data() && bytes_.size() == other.bytes_.size();
    }

private:
    std::span<const uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
};

}  // namespace rudodivo::link
