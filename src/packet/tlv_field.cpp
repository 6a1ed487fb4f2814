/*
 * Writes and reads tag-length-value lists. encode checks and sizes the whole list, then builds it
 * through append; decode drives a TLVReader and copies each view into an owning field. Both
 * directions use the same four-byte big-endian head, so its layout must change in both together.
 */
#include "packet/tlv_field.h"

#include <stdexcept>

#include "base/big_endian_reader.h"
#include "base/wire_error.h"

namespace rudodivo {

void TLVField::append(std::vector<uint8_t>& out, uint16_t tag, std::span<const uint8_t> value)
{
    // Checked before anything is written, so this throw leaves out as it was; without it the cast
    // below would wrap 65536 to 0.
    if (value.size() > maxValueBytes)
        throw std::length_error("field value longer than 65535 bytes");
    uint8_t head[headerBytes];
    storeBigEndian16(head, tag);
    storeBigEndian16(head + 2, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), head, head + headerBytes);
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<uint8_t> TLVField::encode(const std::vector<TLVField>& fields)
{
    size_t total = 0;
    for (const TLVField& field : fields) {
        if (field.value.size() > maxValueBytes)
            throw std::length_error("field value longer than 65535 bytes");
        total += headerBytes + field.value.size();
    }
    std::vector<uint8_t> out;
    out.reserve(total);
    for (const TLVField& field : fields)
        append(out, field.tag, field.value);
    return out;
}

std::vector<TLVField> TLVField::decode(std::span<const uint8_t> bytes)
{
    std::vector<TLVField> fields;
    TLVReader reader(bytes);
    while (const std::optional<TLVFieldView> field = reader.next()) {
        fields.push_back(TLVField{field->tag, std::vector<uint8_t>(field->value.begin(), field->value.end())});
    }
    return fields;
}

std::optional<TLVFieldView> TLVReader::next()
{
    const size_t remaining = bytes_.size() - position_;
    if (remaining == 0)
        return std::nullopt;
    if (remaining < TLVField::headerBytes)
        throw WireError::truncated();
    const uint8_t* head = bytes_.data() + position_;
    const uint16_t tag = loadBigEndian16(head);
    const size_t length = loadBigEndian16(head + 2);
    // The head is known to fit by now, so the subtraction cannot wrap. With 6 bytes remaining, a
    // length of 3 throws because only 2 value bytes are left.
    if (remaining - TLVField::headerBytes < length)
        throw WireError::truncated();
    TLVFieldView view{tag, bytes_.subspan(position_ + TLVField::headerBytes, length)};
    position_ += TLVField::headerBytes + length;
    return view;
}

}  // namespace rudodivo
