/*
 * Checks that adding coefficient times source to a destination, byte by byte in GF(256), gives the
 * same result from each kernel the machine can run. Worked products and the field's own
 * multiplication pin down the scalar kernel, and the vector kernels are then compared with it on
 * random bytes. A failure in the scalar checks therefore has to be settled before the vector
 * comparison means anything.
 */
#include "fec/galois_multiply_add.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fec/korvel_reed_solomon.h"

namespace rudodivo {

namespace {

std::vector<uint8_t> galoisTestBytes(std::mt19937& random, size_t count)
{
    // The distribution draws int because the standard does not define it for uint8_t; the range 0
    // to 255 keeps the cast lossless.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(byte(random));
    return bytes;
}

}  // namespace

TEST(GaloisMultiplyAddTest, WorkedProducts)
{
    struct Case {
        uint8_t coefficient;
        uint8_t source;
        uint8_t before;
        uint8_t after;
    };
    // 2 × 0x80 wraps through the polynomial; 0 adds nothing; 1 adds the byte.
    const Case cases[] = {
        {2, 0x80, 0x00, 0x1D}, {2, 0x80, 0x1D, 0x00}, {3, 0x0F, 0xFF, 0xEE},    {0, 0xAB, 0x5A, 0x5A},
        {1, 0xAB, 0x5A, 0xF1}, {0x8E, 2, 0x00, 0x01}, {0xFF, 0xFF, 0x00, 0xE2},
    };
    for (const galois::Kernel kernel : {galois::Kernel::scalar, galois::Kernel::ssse3, galois::Kernel::avx2}) {
        // Running a kernel the processor lacks could end the whole test program with an illegal
        // instruction, so it is skipped.
        if (!galois::supported(kernel))
            continue;
        for (const Case& c : cases) {
            // 37 copies: the vector steps and the scalar tail see the case.
            std::vector<uint8_t> dst(37, c.before);
            const std::vector<uint8_t> src(37, c.source);
            galois::multiplyAddWith(kernel, dst.data(), src.data(), dst.size(), c.coefficient);
            EXPECT_EQ(dst, std::vector<uint8_t>(37, c.after))
                << "kernel " << static_cast<int>(kernel) << " coefficient " << int{c.coefficient};
        }
    }
}

TEST(GaloisMultiplyAddTest, VectorKernelsMatchTheScalarOneForEveryCoefficientAndLength)
{
    std::mt19937 random(11);
    // Lengths at and beside 16 and 32, the vector register widths in bytes, catch a loop that
    // stops early or runs on.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 95, 121, 1201};
    for (const galois::Kernel kernel : {galois::Kernel::ssse3, galois::Kernel::avx2}) {
        if (!galois::supported(kernel))
            continue;
        for (const size_t length : lengths) {
            const std::vector<uint8_t> src = galoisTestBytes(random, length);
            const std::vector<uint8_t> start = galoisTestBytes(random, length);
            for (unsigned c = 0; c < 256; ++c) {
                // The kernels add into the destination, so each run needs its own copy of the same
                // random start.
                std::vector<uint8_t> expected = start;
                std::vector<uint8_t> actual = start;
                galois::multiplyAddWith(galois::Kernel::scalar, expected.data(), src.data(), length,
                                        static_cast<uint8_t>(c));
                galois::multiplyAddWith(kernel, actual.data(), src.data(), length, static_cast<uint8_t>(c));
                ASSERT_EQ(actual, expected)
                    << "kernel " << static_cast<int>(kernel) << " coefficient " << c << " length " << length;
            }
        }
    }
}

TEST(GaloisMultiplyAddTest, ScalarKernelMatchesFieldMultiplication)
{
    // Each byte value sits at its own index and the destination starts at zero, so dst[b] ends as
    // c × b; the loops cover all 65,536 products.
    std::vector<uint8_t> src(256);
    for (size_t b = 0; b < src.size(); ++b)
        src[b] = static_cast<uint8_t>(b);
    for (unsigned c = 0; c < 256; ++c) {
        std::vector<uint8_t> dst(256, 0);
        galois::multiplyAddWith(galois::Kernel::scalar, dst.data(), src.data(), dst.size(), static_cast<uint8_t>(c));
        for (size_t b = 0; b < src.size(); ++b)
            ASSERT_EQ(dst[b], KorvelReedSolomon::mul(static_cast<uint8_t>(c), src[b])) << c << " * " << b;
    }
}

TEST(GaloisMultiplyAddTest, SelectedKernelIsSupported)
{
    EXPECT_TRUE(galois::supported(galois::selectedKernel()));
    EXPECT_TRUE(galois::supported(galois::Kernel::scalar));
}

}  // namespace rudodivo
