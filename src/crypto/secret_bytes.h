/*
 * Holds N secret bytes inline and overwrites them on destruction. Copies are allowed, and each
 * copy wipes its own bytes. The pointers and spans handed out refer to the object's storage and
 * must not outlive it.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rudodivo {

// Fixed-size key material that is wiped when it goes out of scope.
template <size_t N>
class SecretBytes {
public:
    SecretBytes() noexcept { bytes_.fill(0); }
    explicit SecretBytes(std::span<const uint8_t, N> bytes) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            bytes_[i] = bytes[i];
    }
    SecretBytes(const SecretBytes&) noexcept = default;
    SecretBytes& operator=(const SecretBytes&) noexcept = default;
    ~SecretBytes() { wipe(); }

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr size_t size() noexcept { return N; }
    std::span<const uint8_t, N> span() const noexcept { return std::span<const uint8_t, N>(bytes_); }
    std::span<uint8_t, N> mutableSpan() noexcept { return std::span<uint8_t, N>(bytes_); }

    // ORs all byte differences together instead of stopping at the first, so the loop does the
    // same work wherever the values differ.
    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept
    {
        uint8_t difference = 0;
        for (size_t i = 0; i < N; ++i)
            difference = static_cast<uint8_t>(difference | (a.bytes_[i] ^ b.bytes_[i]));
        return difference == 0;
    }

private:
    void wipe() noexcept
    {
        // Writing through volatile keeps the compiler from dropping these stores as dead just
        // before the object's end.
        volatile uint8_t* p = bytes_.data();
        for (size_t i = 0; i < N; ++i)
            p[i] = 0;
    }

    std::array<uint8_t, N> bytes_;
};

}  // namespace rudodivo
