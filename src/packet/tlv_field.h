#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rudodivo {

// One tag-length-value field of a media payload. Wire form of a list: for each
// field a 2-byte tag, a 2-byte value length n (both big-endian) and n value
// bytes; no count, padding or terminator; order kept; tags may repeat.
struct TLVField {
    static constexpr size_t maxValueBytes = 0xFFFF;
    static constexpr size_t headerBytes = 4;

    uint16_t tag = 0;
    std::vector<uint8_t> value;

    // The wire form of the list. A value longer than maxValueBytes has no wire
    // form: throws std::length_error rather than writing a wrapped length.
    static std::vector<uint8_t> encode(const std::vector<TLVField>& fields);
    // Appends one field's wire form; throws std::length_error like encode.
    static void append(std::vector<uint8_t>& out, uint16_t tag, std::span<const uint8_t> value);

    // The fields of a wire-form list, values copied; throws WireError::truncated
    // for a list cut short. Zero bytes give an empty list.
    static std::vector<TLVField> decode(std::span<const uint8_t> bytes);

    friend bool operator==(const TLVField&, const TLVField&) = default;
};

// A field viewed inside the decoded buffer, without copying its value.
struct TLVFieldView {
    uint16_t tag = 0;
    std::span<const uint8_t> value;
};

// Walks a wire-form list field by field without allocating. next() returns
// nothing at the end and throws WireError::truncated for a list cut short.
class TLVReader {
public:
    explicit TLVReader(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}
    std::optional<TLVFieldView> next();

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace rudodivo
