#include "crypto/secret_compare.h"

#include <algorithm>

namespace rudodivo {

bool SecretCompare::equal(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept
{
    const size_t n = std::max(a.size(), b.size());
    if (n == 0)
        return true;
    // Differing lengths are already a mismatch, but every byte is still visited
    // so that the time spent tells nothing beyond the two lengths.
    uint32_t accumulator = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = i < a.size() ? a[i] : uint8_t{0};
        const uint8_t y = i < b.size() ? b[i] : uint8_t{0};
        accumulator |= static_cast<uint32_t>(x ^ y);
        // Keeps the optimiser from turning the loop into an early exit.
        __asm__ __volatile__("" : "+r"(accumulator));
    }
    return accumulator == 0;
}

bool SecretCompare::equal(std::string_view a, std::string_view b) noexcept
{
    return equal(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

}  // namespace rudodivo
