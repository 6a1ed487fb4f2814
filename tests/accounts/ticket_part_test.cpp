#include "accounts/cloud_ticket.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CloudTicketPart, DecodingTable)
{
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"-_8", Bytes{0xFB, 0xFF}}, {"-_8=", Bytes{0xFB, 0xFF}},
        {"+/8", Bytes{0xFB, 0xFF}},                       // the standard alphabet decodes as well
        {"QQ", Bytes{'A'}},         {"Q", std::nullopt},  // one character can never be whole bytes
        {"QR", std::nullopt},       {"QQ.", std::nullopt},
        {"Q Q", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudTicket::decodePart(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace rudodivo
