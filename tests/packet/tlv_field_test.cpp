/*
 * Checks a tag-length-value codec in both directions: lists decode to fields and encode back to
 * the same bytes, cut-short input throws WireError, and an oversized value is refused with
 * std::length_error. A field on the wire is a two-byte tag and a two-byte length, high byte first,
 * then the value. TLVReader walks the same layout one field at a time, without copying values.
 */
#include "packet/tlv_field.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/wire_error.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(TLVFieldTest, DecodesWellFormedListsAndReencodesThemUnchanged)
{
    const Bytes wire = {0x00, 0x01, 0x00, 0x02, 'a', 'b',  // username "ab"
                        0x00, 0x06, 0x00, 0x00,            // empty value
                        0x00, 0x01, 0x00, 0x01, 'c'};      // repeated tag
    // Order and repeats matter: both 0x01 fields must survive, in wire order.
    const std::vector<TLVField> fields = TLVField::decode(wire);
    const std::vector<TLVField> expected = {{0x01, {'a', 'b'}}, {0x06, {}}, {0x01, {'c'}}};
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(TLVField::encode(fields), wire);
    EXPECT_TRUE(TLVField::decode(Bytes{}).empty());
    EXPECT_TRUE(TLVField::encode({}).empty());
}

TEST(TLVFieldTest, EveryCutShortListIsTruncated)
{
    const std::vector<Bytes> cases = {
        {0x00, 0x01, 0x00},              // three bytes
        {0x00, 0x01, 0x00, 0x02, 'a'},   // length 2, one byte follows
        {0x00, 0x01, 0x00, 0x00, 0x00},  // a good field, then one stray byte
        {0x00, 0x01, 0xFF, 0xFF},        // huge length, nothing follows
    };
    for (const Bytes& bytes : cases) {
        try {
            TLVField::decode(bytes);
            ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
        } catch (const WireError& error) {
            EXPECT_EQ(error, WireError::truncated());
        }
    }
}

TEST(TLVFieldTest, ValueOfMaximumLengthRoundTripsAndLongerIsRefused)
{
    const TLVField largest{0x02, Bytes(TLVField::maxValueBytes, 0x5A)};
    const Bytes wire = TLVField::encode({largest});
    // 4 header bytes plus 65535 value bytes make 65539. The length bytes 0xFF 0xFF are the largest
    // that two bytes can hold.
    ASSERT_EQ(wire.size(), 4 + TLVField::maxValueBytes);
    EXPECT_EQ(wire[2], 0xFF);
    EXPECT_EQ(wire[3], 0xFF);
    EXPECT_EQ(TLVField::decode(wire), std::vector<TLVField>{largest});

    const TLVField tooLong{0x02, Bytes(TLVField::maxValueBytes + 1, 0x5A)};
    // The good field in front shows that one oversized entry fails the whole list.
    EXPECT_THROW(TLVField::encode({TLVField{0x01, {1}}, tooLong}), std::length_error);
    Bytes out;
    EXPECT_THROW(TLVField::append(out, 0x02, tooLong.value), std::length_error);
    // The refusal must come before anything is written, so the caller's buffer keeps no stray
    // header.
    EXPECT_TRUE(out.empty());
}

TEST(TLVReaderTest, ViewsFieldsInPlace)
{
    const Bytes wire = {0x00, 0x15, 0x00, 0x01, 0x42, 0x00, 0x16, 0x00, 0x00};
    TLVReader reader(wire);
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tag, 0x15);
    // Equal pointers prove the value is a view past the 4-byte header, so wire must outlive it.
    EXPECT_EQ(first->value.data(), wire.data() + 4);
    auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->value.empty());
    EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace rudodivo
