/*
 * Indexes a tag-length-value payload by tag in one pass and then answers typed lookups from that
 * index. All typed readers go through value(), so a tag that is absent or out of range gives
 * nothing in each of them, and each then applies its own length rule.
 */
#include "engine/user_state_fields.h"

#include "base/big_endian_reader.h"
#include "base/utf8.h"
#include "packet/tlv_field.h"

namespace rudodivo {

UserStateFields UserStateFields::read(std::span<const uint8_t> payload)
{
    UserStateFields fields;
    TLVReader reader(payload);
    while (std::optional<TLVFieldView> field = reader.next()) {
        // Keeps the tag within the slots_ array; a field with a higher tag is passed over without
        // failing the read.
        if (field->tag >= tagLimit)
            continue;
        Slot& slot = fields.slots_[field->tag];
        // The count is tested before it is raised, so a repeated tag adds to the count but keeps
        // the first value.
        if (slot.count++ == 0)
            slot.first = field->value;
    }
    return fields;
}

std::optional<std::span<const uint8_t>> UserStateFields::value(uint16_t tag) const
{
    if (tag >= tagLimit || slots_[tag].count == 0)
        return std::nullopt;
    return slots_[tag].first;
}

int UserStateFields::count(uint16_t tag) const
{
    return tag < tagLimit ? slots_[tag].count : 0;
}

std::optional<uint8_t> UserStateFields::byte(uint16_t tag) const
{
    const auto bytes = value(tag);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return bytes->front();
}

std::optional<uint16_t> UserStateFields::u16(uint16_t tag) const
{
    const auto bytes = value(tag);
    if (!bytes || bytes->size() != 2)
        return std::nullopt;
    return loadBigEndian16(bytes->data());
}

std::optional<uint64_t> UserStateFields::u64(uint16_t tag) const
{
    const auto bytes = value(tag);
    if (!bytes || bytes->size() != 8)
        return std::nullopt;
    return BigEndianReader(*bytes).readUInt64();
}

std::optional<std::string> UserStateFields::text(uint16_t tag) const
{
    const auto bytes = value(tag);
    // Only absence gives nothing here: an empty value becomes an empty string, which callers can
    // tell apart.
    if (!bytes)
        return std::nullopt;
    return repairedUtf8(*bytes);
}

std::optional<bool> UserStateFields::exactFlag(uint16_t tag) const
{
    const auto bytes = value(tag);
    if (!bytes || bytes->size() != 1 || bytes->front() > 1)
        return std::nullopt;
    return bytes->front() == 1;
}

}  // namespace rudodivo
