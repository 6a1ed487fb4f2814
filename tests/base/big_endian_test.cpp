#include "base/big_endian_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace rudodivo {
namespace {

// Each integer as the wire carries it, most significant byte first.
TEST(BigEndianBytesTest, StoresAndLoadsEachWidthMostSignificantByteFirst)
{
    struct Case {
        uint64_t value;
        std::array<uint8_t, 8> bytes;
    };
    const Case cases[] = {
        {0x0000000000000000ull, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x0102030405060708ull, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {0xF1E2D3C4B5A69788ull, {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88}},
        {0x00000000000000FFull, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
        {0xFF00000000000000ull, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // Written one byte into a zeroed buffer, so a store that strays
        // past its width shows in the bytes after it.
        std::array<uint8_t, 10> out64{};
        storeBigEndian64(out64.data() + 1, c.value);
        EXPECT_EQ(out64[0], 0u) << std::hex << c.value;
        EXPECT_EQ(out64[9], 0u) << std::hex << c.value;
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(out64[i + 1], c.bytes[i]) << std::hex << c.value << " byte " << i;
        EXPECT_EQ(loadBigEndian64(c.bytes.data()), c.value);

        // The low four bytes of the same case as a 32-bit integer.
        std::array<uint8_t, 6> out32{};
        storeBigEndian32(out32.data() + 1, static_cast<uint32_t>(c.value));
        EXPECT_EQ(out32[0], 0u) << std::hex << c.value;
        EXPECT_EQ(out32[5], 0u) << std::hex << c.value;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out32[i + 1], c.bytes[i + 4]) << std::hex << c.value << " byte " << i;
        EXPECT_EQ(loadBigEndian32(c.bytes.data() + 4), static_cast<uint32_t>(c.value));
    }
}

}  // namespace
}  // namespace rudodivo
