/*
 * Reads big-endian integers from a byte span; the wider reads are built on readUInt8(), which
 * alone checks for the end and moves the position.
 */
#include "base/big_endian_reader.h"

#include "base/wire_error.h"

namespace rudodivo {

uint8_t BigEndianReader::readUInt8()
{
    if (position_ >= bytes_.size())
        throw WireError::truncated();
    return bytes_[position_++];
}

uint16_t BigEndianReader::readUInt16()
{
    uint16_t value = readUInt8();
    // Bytes 0x12 and 0x34 give 0x1200 | 0x34 = 0x1234.
    value = static_cast<uint16_t>((value << 8) | readUInt8());
    return value;
}

uint32_t BigEndianReader::readUInt32()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | readUInt8();
    return value;
}

uint64_t BigEndianReader::readUInt64()
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | readUInt8();
    return value;
}

}  // namespace rudodivo
