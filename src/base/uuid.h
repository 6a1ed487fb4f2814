#pragma once

// A 128-bit universally unique identifier as the configuration and the
// engine use it: random version-4 values, written as 36 upper-case
// characters (8-4-4-4-12 hexadecimal digits joined by hyphens), read in
// upper or lower case.

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rudodivo {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // Length of the text form, hyphens included.
    static constexpr std::size_t textLength = 36;

    // The nil UUID (all zero bits).
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4, RFC 4122 variant) UUID from the kernel's
    // random source. Throws std::runtime_error only when the kernel cannot
    // deliver random bytes at all.
    static Uuid random()
    {
        Bytes bytes{};
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::runtime_error("no random bytes available for a new UUID");
            }
            filled += static_cast<std::size_t>(got);
        }
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
        return Uuid(bytes);
    }

    // Parses the 36-character text form; hexadecimal digits in either case.
    // Anything else (other lengths, braces, misplaced hyphens) gives none.
    static constexpr std::optional<Uuid> fromString(std::string_view text)
    {
        if (text.size() != textLength) {
            return std::nullopt;
        }
        Bytes bytes{};
        std::size_t byteIndex = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-') {
                    return std::nullopt;
                }
                ++i;
                continue;
            }
            const int high = hexValue(text[i]);
            const int low = hexValue(text[i + 1]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            bytes[byteIndex++] = static_cast<std::uint8_t>((high << 4) | low);
            i += 2;
        }
        return Uuid(bytes);
    }

    // The upper-case 36-character text form.
    std::string uuidString() const
    {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string text;
        text.reserve(textLength);
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                text.push_back('-');
            }
            text.push_back(digits[bytes_[i] >> 4]);
            text.push_back(digits[bytes_[i] & 0x0F]);
        }
        return text;
    }

    constexpr const Bytes& bytes() const { return bytes_; }
    constexpr bool isNil() const { return bytes_ == Bytes{}; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

private:
    static constexpr int hexValue(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    Bytes bytes_{};
};

}  // namespace rudodivo

template <>
struct std::hash<rudodivo::Uuid> {
    std::size_t operator()(const rudodivo::Uuid& uuid) const noexcept
    {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, uuid.bytes().data(), sizeof high);
        std::memcpy(&low, uuid.bytes().data() + sizeof high, sizeof low);
        return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
    }
};
