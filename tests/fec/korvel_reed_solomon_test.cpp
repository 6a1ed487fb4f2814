/*
 * Tests an erasure code that turns k data blocks into m parity blocks and gets the data back from
 * k of the k + m. The checks build on each other: field products against a bitwise reference, then
 * parity coefficients, encoding and matrix inversion against known results, and last whole round
 * trips with blocks removed. Block indices run through the data first and then the parity, and
 * reconstruct relies on that numbering.
 */
#include "fec/korvel_reed_solomon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fec/fec_profile.h"
#include "fec_shape_print.h"

namespace rudodivo {

namespace {

using Block = KorvelReedSolomon::Block;
using Received = KorvelReedSolomon::Received;

// Carry-less multiplication reduced by x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
uint8_t slowMul(uint8_t a, uint8_t b)
{
    // Before each step x holds a times 2 to the power bit, already reduced. For a = 0x80, b = 2:
    // bit 0 adds nothing, x becomes 0x100 and then 0x1D, and bit 1 adds that, giving 0x1D.
    unsigned product = 0;
    unsigned x = a;
    for (int bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1u)
            product ^= x;
        x <<= 1;
        // Reducing as soon as bit 8 appears keeps x, and so the product, below 0x100; the final
        // cast drops nothing.
        if (x & 0x100u)
            x ^= 0x11Du;
    }
    return static_cast<uint8_t>(product);
}

std::vector<Block> randomBlocks(std::mt19937& random, int count, size_t bytes)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<Block> blocks(static_cast<size_t>(count), Block(bytes));
    for (Block& block : blocks) {
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(byte(random));
    }
    return blocks;
}

TEST(KorvelReedSolomonTest, FieldProductsMatchBitwiseMultiplication)
{
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            ASSERT_EQ(KorvelReedSolomon::mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                      slowMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)))
                << a << " * " << b;
        }
        if (a != 0) {
            const auto value = static_cast<uint8_t>(a);
            ASSERT_EQ(KorvelReedSolomon::mul(value, KorvelReedSolomon::inverse(value)), 1);
        }
    }
    EXPECT_EQ(KorvelReedSolomon::inverse(2), 0x8E);
    // Zero has no inverse, so the loop above leaves it out; this pins the value returned for it,
    // on which no product can be built.
    EXPECT_EQ(KorvelReedSolomon::inverse(0), 1);
}

TEST(KorvelReedSolomonTest, ParityCoefficientsMatchTheWorkedValues)
{
    const auto voice = KorvelReedSolomon::make(4, 3);
    ASSERT_TRUE(voice);
    // Each expected value is the inverse of (k + row) xor column. Row 0 with k = 4 inverts 4, 5,
    // 6, 7 into 0x47, 0xA7, 0x7A, 0xBA; row 1 starts from 5 and so inverts 5, 4, 7, 6.
    const KorvelReedSolomon::Matrix expected{
        {0x47, 0xA7, 0x7A, 0xBA}, {0xA7, 0x47, 0xBA, 0x7A}, {0x7A, 0xBA, 0x47, 0xA7}};
    EXPECT_EQ(voice->parity(), expected);
    const auto downlink = KorvelReedSolomon::make(8, 3);
    ASSERT_TRUE(downlink);
    EXPECT_EQ(downlink->parity()[0], (std::vector<uint8_t>{0xAD, 0x9D, 0xDD, 0x98, 0x3D, 0xAA, 0x5D, 0x96}));
    const auto feed = KorvelReedSolomon::make(5, 3);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->parity()[0], (std::vector<uint8_t>{0xA7, 0x47, 0xBA, 0x7A, 0x01}));
}

TEST(KorvelReedSolomonTest, EncodesTheWorkedExample)
{
    const auto code = KorvelReedSolomon::make(2, 2);
    ASSERT_TRUE(code);
    // The coefficients are {0x8E, 0xF4} and {0xF4, 0x8E}. First parity byte: 0x8E × 1 xor 0xF4 × 3
    // = 0x8E xor 0x01 = 0x8F, since 0xF4 is the inverse of 3.
    const auto parity = code->encode({{0x01, 0x02}, {0x03, 0x04}}, 2);
    ASSERT_TRUE(parity);
    EXPECT_EQ(*parity, (std::vector<Block>{{0x8F, 0xF6}, {0x7B, 0xF7}}));
}

TEST(KorvelReedSolomonTest, CodeExistsOnlyForAllowedShapes)
{
    struct Case {
        int k, m;
        bool exists;
    };
    // Every block needs its own element of the 256-element field, so k + m may reach 256 but not
    // 257, and both counts must be at least 1.
    for (const Case c : {Case{200, 57, false}, Case{200, 56, true}, Case{0, 3, false}, Case{4, 0, false},
                         Case{-1, 3, false}, Case{1, 1, true}, Case{255, 1, true}}) {
        EXPECT_EQ(KorvelReedSolomon::make(c.k, c.m).has_value(), c.exists) << c.k << "," << c.m;
    }
}

TEST(KorvelReedSolomonTest, SingleBlockCodeRepeatsTheData)
{
    const auto code = KorvelReedSolomon::make(1, 1);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->parity(), (KorvelReedSolomon::Matrix{{1}}));
    const auto parity = code->encode({{9, 8, 7}}, 3);
    ASSERT_TRUE(parity);
    EXPECT_EQ(*parity, (std::vector<Block>{{9, 8, 7}}));
}

TEST(KorvelReedSolomonTest, EncodeRejectsWrongShapesAndAcceptsEmptyBlocks)
{
    const auto code = KorvelReedSolomon::make(2, 3);
    ASSERT_TRUE(code);
    // Refused in turn: one block where k is 2, a second block shorter than the first, and equal
    // blocks that do not have the stated length. Length 0 is valid and still yields m blocks.
    EXPECT_FALSE(code->encode({{1, 2}}, 2));
    EXPECT_FALSE(code->encode({{1, 2}, {3}}, 2));
    EXPECT_FALSE(code->encode({{1, 2}, {3, 4}}, 3));
    const auto empty = code->encode({{}, {}}, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (std::vector<Block>{{}, {}, {}}));
}

TEST(KorvelReedSolomonTest, ReconstructRejectsUnusableInput)
{
    const auto code = KorvelReedSolomon::make(2, 2);
    ASSERT_TRUE(code);
    // Valid indices are 0 to 3 here. Each call below breaks a single rule, so a refusal points to
    // that rule.
    const Block a{1, 2};
    const Block b{3, 4};
    EXPECT_FALSE(code->reconstruct({{0, a}}, 2));                 // fewer than k
    EXPECT_FALSE(code->reconstruct({{0, a}, {0, a}}, 2));         // same index twice
    EXPECT_FALSE(code->reconstruct({{0, a}, {4, b}}, 2));         // index k + m
    EXPECT_FALSE(code->reconstruct({{-1, a}, {1, b}}, 2));        // negative index
    EXPECT_FALSE(code->reconstruct({{0, a}, {1, Block{3}}}, 2));  // wrong length
}

TEST(KorvelReedSolomonTest, ReconstructUsesOnlyTheFirstKEntries)
{
    const auto code = KorvelReedSolomon::make(2, 2);
    ASSERT_TRUE(code);
    const Block a{1, 2};
    const Block b{3, 4};
    // Entries may come in either order; the result is sorted by block index, so b before a still
    // restores {a, b}.
    EXPECT_EQ(code->reconstruct({{0, a}, {1, b}}, 2), (std::vector<Block>{a, b}));
    // A bogus third entry is never read.
    EXPECT_EQ(code->reconstruct({{1, b}, {0, a}, {7, Block{0}}}, 2), (std::vector<Block>{a, b}));
}

TEST(KorvelReedSolomonTest, InvertHandlesEmptySingularAndRandomMatrices)
{
    // The empty matrix has an inverse, itself; the two after it have none, one with equal rows and
    // one with a zero row.
    EXPECT_EQ(KorvelReedSolomon::invert({}, 0), KorvelReedSolomon::Matrix{});
    EXPECT_FALSE(KorvelReedSolomon::invert({{1, 2}, {1, 2}}, 2));
    EXPECT_FALSE(KorvelReedSolomon::invert({{0, 0}, {0, 1}}, 2));

    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    int inverted = 0;
    for (int trial = 0; trial < 50; ++trial) {
        const size_t n = 1 + static_cast<size_t>(trial % 12);
        KorvelReedSolomon::Matrix a(n, std::vector<uint8_t>(n));
        for (auto& row : a) {
            for (auto& v : row)
                v = static_cast<uint8_t>(byte(random));
        }
        const auto inverse = KorvelReedSolomon::invert(a, static_cast<int>(n));
        // A random matrix over this field is singular about once in 250 times, so a refusal here
        // is no failure; the count after the loop makes sure that refusals stay rare.
        if (!inverse)
            continue;
        ++inverted;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                uint8_t sum = 0;
                // Addition in the field is xor, so this is one entry of a times its inverse, which
                // must be the identity matrix.
                for (size_t t = 0; t < n; ++t)
                    sum ^= KorvelReedSolomon::mul(a[i][t], (*inverse)[t][j]);
                ASSERT_EQ(sum, i == j ? 1 : 0);
            }
        }
    }
    EXPECT_GT(inverted, 40);
}

// Every way of losing up to m of the k + m blocks, the rest handed over in a
// shuffled order, restores the data byte for byte.
class ErasurePatternTest : public ::testing::TestWithParam<FECProfile::Shape> {};

TEST_P(ErasurePatternTest, EveryPatternOfUpToMLossesRestoresTheData)
{
    const auto [k, m] = GetParam();
    const auto code = KorvelReedSolomon::make(k, m);
    ASSERT_TRUE(code);
    std::mt19937 random(static_cast<uint32_t>(k * 31 + m));
    constexpr size_t payloadByteCount = 97;
    const std::vector<Block> data = randomBlocks(random, k, payloadByteCount);
    const auto parity = code->encode(data, payloadByteCount);
    ASSERT_TRUE(parity);
    // The position in this vector is the block index: data at 0 to k - 1, parity from k on.
    std::vector<Block> all = data;
    all.insert(all.end(), parity->begin(), parity->end());

    const int n = k + m;
    int patterns = 0;
    for (unsigned lostMask = 0; lostMask < (1u << n); ++lostMask) {
        // More than m losses leave fewer than k blocks, which cannot determine the data.
        if (std::popcount(lostMask) > m)
            continue;
        std::vector<Received> received;
        for (int i = 0; i < n; ++i) {
            if (!((lostMask >> i) & 1u))
                received.push_back({i, all[static_cast<size_t>(i)]});
        }
        // With fewer than m losses more than k blocks remain, and reconstruct uses the first k, so
        // the shuffle also varies which blocks are used.
        std::shuffle(received.begin(), received.end(), random);
        const auto restored = code->reconstruct(received, payloadByteCount);
        ASSERT_TRUE(restored) << "lost mask " << lostMask;
        ASSERT_EQ(*restored, data) << "lost mask " << lostMask;
        ++patterns;
    }
    // Sum over j <= m of C(k + m, j).
    int expected = 0;
    // c steps from C(n, j) to C(n, j + 1), and the division is always exact. For n = 7, m = 3 it
    // takes 1, 7, 21, 35, so 64 patterns are expected.
    for (int j = 0, c = 1; j <= m; ++j) {
        expected += c;
        c = c * (n - j) / (j + 1);
    }
    EXPECT_EQ(patterns, expected);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ErasurePatternTest,
                         ::testing::Values(FECProfile::voice, FECProfile::voiceDownlink, FECProfile::feed),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique, so there is no space, and two equal
                             // shapes in the list would clash.
                             return "k" + std::to_string(info.param.k) + "m" + std::to_string(info.param.m);
                         });

TEST(KorvelReedSolomonTest, LargestCodeRestoresFromParityOnly)
{
    const auto code = KorvelReedSolomon::make(128, 128);
    ASSERT_TRUE(code);
    std::mt19937 random(11);
    const std::vector<Block> data = randomBlocks(random, 128, 8);
    const auto parity = code->encode(data, 8);
    ASSERT_TRUE(parity);
    std::vector<Received> received;
    // Indices 128 to 255 are all parity: no data block is handed over, and the full 128 × 128
    // system has to be solved.
    for (int i = 0; i < 128; ++i)
        received.push_back({128 + i, (*parity)[static_cast<size_t>(i)]});
    EXPECT_EQ(code->reconstruct(received, 8), data);
}

}  // namespace
}  // namespace rudodivo
