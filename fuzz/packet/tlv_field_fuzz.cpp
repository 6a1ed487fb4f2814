// Field lists from received payloads: decoding never crashes, and a list that
// decodes encodes back to exactly the same bytes, field for field with the
// in-place reader.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "base/wire_error.h"
#include "packet/tlv_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    std::vector<rudodivo::TLVField> fields;
    try {
        fields = rudodivo::TLVField::decode(bytes);
    } catch (const rudodivo::WireError& error) {
        if (error.kind() != rudodivo::WireError::Kind::truncated)
            std::abort();
        return 0;
    }
    const std::vector<uint8_t> reencoded = rudodivo::TLVField::encode(fields);
    if (reencoded != std::vector<uint8_t>(bytes.begin(), bytes.end()))
        std::abort();

    rudodivo::TLVReader reader(bytes);
    size_t index = 0;
    while (const std::optional<rudodivo::TLVFieldView> view = reader.next()) {
        if (index >= fields.size() || view->tag != fields[index].tag ||
            view->value.size() != fields[index].value.size()) {
            std::abort();
        }
        ++index;
    }
    if (index != fields.size())
        std::abort();
    return 0;
}
