/*
 * Checks the text keys that join a host and a port. Formatting first normalizes the host:
 * surrounding blanks and an IPv4-mapped prefix go, letter case stays. A host with colons is then
 * put in brackets, so the last colon always separates the port. Parsing reverses this, drops the
 * brackets and refuses whatever it cannot split clearly, so a formatted key with a nonzero port
 * leads back to the normalized host.
 */
#include "link/endpoint_key_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace rudodivo::link {
namespace {

using Parsed = std::optional<std::pair<std::string, uint16_t>>;

TEST(EndpointKeyFormatTest, FormatsHosts)
{
    // The prefix is matched in any letter case, brackets already present are not doubled, and
    // Unicode spaces are trimmed like plain ones. Port 0 can be formatted, although parse refuses
    // it.
    const std::vector<std::tuple<std::string, uint16_t, std::string>> table = {
        {"10.0.0.5", 41234, "10.0.0.5:41234"},
        {"fe80::1", 41234, "[fe80::1]:41234"},
        {"[fe80::1]", 41234, "[fe80::1]:41234"},
        {"::FFFF:10.0.0.5", 41234, "10.0.0.5:41234"},
        {"::fFfF:10.0.0.5", 41234, "10.0.0.5:41234"},
        {"  Host.Local\t", 7, "Host.Local:7"},
        {"\u00A0\u3000Host.Local\u2009", 7, "Host.Local:7"},
        {"10.0.0.5", 0, "10.0.0.5:0"},
    };
    for (const auto& [host, port, key] : table)
        EXPECT_EQ(EndpointKeyFormat::format(host, port), key) << host;
}

TEST(EndpointKeyFormatTest, NormalizeKeepsLineBreaksAndLetterCase)
{
    EXPECT_EQ(EndpointKeyFormat::normalize("\nHost\n"), "\nHost\n");
    // The blank has to go first, or the prefix would not stand at the start.
    EXPECT_EQ(EndpointKeyFormat::normalize(" ::ffff:Host "), "Host");
    // Without its closing colon this is not the mapped prefix, so it stays.
    EXPECT_EQ(EndpointKeyFormat::normalize("::ffff"), "::ffff");
    EXPECT_EQ(EndpointKeyFormat::normalize(""), "");
    // A byte that is not valid UTF-8 is kept and does not stop the trimming after it.
    EXPECT_EQ(EndpointKeyFormat::normalize("\xFF "), "\xFF");
}

TEST(EndpointKeyFormatTest, ParsesValidKeys)
{
    // An empty host is accepted only inside brackets, and leading zeros in a port are read as
    // decimal.
    const std::vector<std::tuple<std::string, std::string, uint16_t>> table = {
        {"10.0.0.5:41234", "10.0.0.5", 41234},  {"[fe80::1]:41234", "fe80::1", 41234},
        {"[::ffff:10.0.0.5]:9", "10.0.0.5", 9}, {"[]:80", "", 80},
        {"host:65535", "host", 65535},          {"host:00080", "host", 80},
    };
    for (const auto& [key, host, port] : table)
        EXPECT_EQ(EndpointKeyFormat::parse(key), (Parsed{{host, port}})) << key;
}

TEST(EndpointKeyFormatTest, RefusesMalformedKeys)
{
    // An unbracketed host with several colons is ambiguous. Ports must be digits alone, from 1 to
    // 65535, and a number too long for an integer must fail, not wrap.
    for (const char* key : {"fe80::1:41234", "10.0.0.5", ":41234", "10.0.0.5:", "10.0.0.5:0", "10.0.0.5:65536",
                            "10.0.0.5:99999999999999999999", "10.0.0.5:4a", "10.0.0.5:+80", "10.0.0.5:-1",
                            "[fe80::1]41234", "[fe80::1]:", "[fe80::1", "[fe80::1]:0", "", "["}) {
        EXPECT_EQ(EndpointKeyFormat::parse(key), std::nullopt) << key;
    }
}

TEST(EndpointKeyFormatTest, FormattedKeysParseBack)
{
    std::mt19937 random(102);
    const std::vector<std::string> hosts = {"10.0.0.5",     "fe80::1",     "::FFFF:192.168.1.20",
                                            " host.local ", "2001:db8::7", "a"};
    for (const auto& host : hosts) {
        for (int i = 0; i < 50; ++i) {
            // Gives 1 to 65535, leaving out 0, which would not parse back.
            const auto port = static_cast<uint16_t>(1 + random() % 65535);
            // The expected host is the normalized one, since blanks and the mapped prefix are lost
            // in the key.
            EXPECT_EQ(EndpointKeyFormat::parse(EndpointKeyFormat::format(host, port)),
                      (Parsed{{EndpointKeyFormat::normalize(host), port}}))
                << host << " " << port;
        }
    }
}

}  // namespace
}  // namespace rudodivo::link
