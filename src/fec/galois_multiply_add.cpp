#include "fec/galois_multiply_add.h"

#include <array>

#include "fec/galois_field_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RUDODIVO_GALOIS_X86 1
#endif

namespace rudodivo::galois {
namespace {

// Every product c × b as a row per c (64 KiB): scaling a block by c is then
// one lookup per byte in a 256-byte row, without the zero test and the two
// logarithm lookups of the log/exp form.
using ProductRows = std::array<std::array<uint8_t, 256>, 256>;

// Built through plain pointers: every std::array subscript is a call that a
// compiler's constant evaluation counts as steps, and 65,025 products of
// five such calls each pass clang's step limit.
constexpr ProductRows buildProducts()
{
    ProductRows rows{};
    const uint8_t* exp = fieldTables.exp.data();
    const auto* log = fieldTables.log.data();
    for (size_t c = 1; c < 256; ++c) {
        uint8_t* row = rows[c].data();
        const size_t logC = static_cast<size_t>(log[c]);
        for (size_t b = 1; b < 256; ++b)
            row[b] = exp[logC + log[b]];
    }
    return rows;
}

constexpr ProductRows fieldProducts = buildProducts();

static_assert(fieldProducts[2][0x80] == 0x1D && fieldProducts[0x1D][1] == 0x1D && fieldProducts[7][0] == 0);

void multiplyAddScalar(uint8_t* dst, const uint8_t* src, size_t count, uint8_t coefficient)
{
    if (coefficient == 1) {
        for (size_t t = 0; t < count; ++t)
            dst[t] ^= src[t];
        return;
    }
    const std::array<uint8_t, 256>& row = fieldProducts[coefficient];
    for (size_t t = 0; t < count; ++t)
        dst[t] ^= row[src[t]];
}

#if RUDODIVO_GALOIS_X86

// c × b = c × (b & 0x0F) ^ c × (b & 0xF0): per coefficient the 16 products
// of the low nibbles and the 16 of the high nibbles (8 KiB in all), 16-byte
// aligned for the vector loads.
struct NibbleProducts {
    alignas(16) std::array<std::array<uint8_t, 16>, 256> low{};
    alignas(16) std::array<std::array<uint8_t, 16>, 256> high{};
};

constexpr NibbleProducts buildNibbleProducts()
{
    NibbleProducts tables;
    for (size_t c = 0; c < 256; ++c) {
        for (size_t n = 0; n < 16; ++n) {
            tables.low[c][n] = fieldProducts[c][n];
            tables.high[c][n] = fieldProducts[c][n << 4];
        }
    }
    return tables;
}

constexpr NibbleProducts nibbleProducts = buildNibbleProducts();

static_assert(nibbleProducts.high[2][8] == 0x1D && nibbleProducts.low[3][15] == 0x11);

__attribute__((target("ssse3"))) size_t multiplyAddSsse3Blocks(uint8_t* dst, const uint8_t* src, size_t count,
                                                               uint8_t coefficient)
{
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbleProducts.low[coefficient].data()));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbleProducts.high[coefficient].data()));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    size_t t = 0;
    for (; t + 16 <= count; t += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t));
        const __m128i lowHalf = _mm_shuffle_epi8(low, _mm_and_si128(s, nibble));
        const __m128i highHalf = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi64(s, 4), nibble));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + t));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t), _mm_xor_si128(d, _mm_xor_si128(lowHalf, highHalf)));
    }
    return t;
}

__attribute__((target("avx2"))) size_t multiplyAddAvx2Blocks(uint8_t* dst, const uint8_t* src, size_t count,
                                                             uint8_t coefficient)
{
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(nibbleProducts.low[coefficient].data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(nibbleProducts.high[coefficient].data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    size_t t = 0;
    for (; t + 32 <= count; t += 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + t));
        const __m256i lowHalf = _mm256_shuffle_epi8(low, _mm256_and_si256(s, nibble));
        const __m256i highHalf = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi64(s, 4), nibble));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t),
                            _mm256_xor_si256(d, _mm256_xor_si256(lowHalf, highHalf)));
    }
    // A 16-byte step before the scalar tail.
    return t + multiplyAddSsse3Blocks(dst + t, src + t, count - t, coefficient);
}

#endif

Kernel detectKernel()
{
#if RUDODIVO_GALOIS_X86
    if (__builtin_cpu_supports("avx2"))
        return Kernel::avx2;
    if (__builtin_cpu_supports("ssse3"))
        return Kernel::ssse3;
#endif
    return Kernel::scalar;
}

}  // namespace

bool supported(Kernel kernel)
{
    switch (kernel) {
    case Kernel::scalar:
        return true;
    case Kernel::ssse3:
        return selectedKernel() != Kernel::scalar;
    case Kernel::avx2:
        return selectedKernel() == Kernel::avx2;
    }
    return false;
}

Kernel selectedKernel()
{
    static const Kernel kernel = detectKernel();
    return kernel;
}

void multiplyAddWith(Kernel kernel, uint8_t* dst, const uint8_t* src, size_t count, uint8_t coefficient)
{
    if (coefficient == 0)
        return;
    size_t done = 0;
#if RUDODIVO_GALOIS_X86
    if (kernel == Kernel::avx2)
        done = multiplyAddAvx2Blocks(dst, src, count, coefficient);
    else if (kernel == Kernel::ssse3)
        done = multiplyAddSsse3Blocks(dst, src, count, coefficient);
#else
    (void)kernel;
#endif
    multiplyAddScalar(dst + done, src + done, count - done, coefficient);
}

void multiplyAdd(uint8_t* dst, const uint8_t* src, size_t count, uint8_t coefficient)
{
    multiplyAddWith(selectedKernel(), dst, src, count, coefficient);
}

}  // namespace rudodivo::galois
