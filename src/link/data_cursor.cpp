/*
 * Reads fields in sequence from a borrowed byte span. The reads advance through take, which checks
 * the length before it moves the position, so a short payload leaves the cursor where it was.
 */
#include "link/data_cursor.h"

#include <bit>

#include "base/utf8.h"
#include "link/little_endian.h"

namespace rudodivo::link {

std::optional<std::span<const uint8_t>> DataCursor::take(size_t count) noexcept
{
    // The position never passes the end, so remaining() cannot wrap, and comparing this way avoids
    // a sum that could overflow.
    if (remaining() < count)
        return std::nullopt;
    const auto taken = bytes_.subspan(position_, count);
    position_ += count;
    return taken;
}

std::optional<uint8_t> DataCursor::readUInt8() noexcept
{
    const auto bytes = take(1);
    return bytes ? std::optional<uint8_t>((*bytes)[0]) : std::nullopt;
}

std::optional<uint16_t> DataCursor::readUInt16() noexcept
{
    const auto bytes = take(2);
    return bytes ? std::optional<uint16_t>(loadLittleEndian<uint16_t>(bytes->data())) : std::nullopt;
}

std::optional<uint32_t> DataCursor::readUInt32() noexcept
{
    const auto bytes = take(4);
    return bytes ? std::optional<uint32_t>(loadLittleEndian<uint32_t>(bytes->data())) : std::nullopt;
}

std::optional<double> DataCursor::readFloat64() noexcept
{
    const auto bytes = take(8);
    if (!bytes)
        return std::nullopt;
    return std::bit_cast<double>(loadLittleEndian<uint64_t>(bytes->data()));
}

std::optional<std::string> DataCursor::readString()
{
    // Prefix and text are checked together before either is consumed. With 6 bytes left and a
    // stated length of 5, 4 < 5 gives none and the prefix stays unread.
    if (remaining() < 2 || remaining() - 2 < loadLittleEndian<uint16_t>(bytes_.data() + position_))
        return std::nullopt;
    const auto length = *readUInt16();
    return repairedUtf8(*take(length));
}

std::optional<std::vector<uint8_t>> DataCursor::readFixedBytes(size_t count)
{
    const auto bytes = take(count);
    if (!bytes)
        return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace rudodivo::link
