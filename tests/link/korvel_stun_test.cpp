/*
 * Checks the STUN client in two ways: against responses assembled byte by byte, and against a real
 * coturn server on loopback. The response helper builds a message around a fixed transaction ID,
 * and parseResponse has to find the mapped address in it or refuse it. The cases cover both
 * address families, the preference for the XOR form, and lengths that do not fit. The coturn test
 * sends the request from bindingRequest over a UDP socket and expects that socket's own address
 * and port back.
 */
#include "link/korvel_stun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "link/korvel_packet.h"
#include "support/free_engine_port.h"
#include "support/hex.h"
#include "support/mdns_sandbox.h"
#include "support/scratch_directory.h"

namespace rudodivo::link {
namespace {

using testing::fromHex;

// Transaction ID of the sample responses (RFC 5769).
const std::vector<uint8_t> transactionID = fromHex("b7e7a701bc34d686fa87dfae");

using Attribute = std::pair<uint16_t, std::vector<uint8_t>>;

// A response of `type` with these attributes, values padded to 4 bytes.
std::vector<uint8_t> response(const std::vector<Attribute>& attributes, uint16_t type = 0x0101,
                              const std::vector<uint8_t>& id = transactionID)
{
    // The attributes are built first because the message header has to state their total size.
    // That size leaves out the 20 header bytes.
    std::vector<uint8_t> body;
    for (const auto& [attributeType, value] : attributes) {
        body.push_back(static_cast<uint8_t>(attributeType >> 8));
        body.push_back(static_cast<uint8_t>(attributeType));
        body.push_back(static_cast<uint8_t>(value.size() >> 8));
        body.push_back(static_cast<uint8_t>(value.size()));
        body.insert(body.end(), value.begin(), value.end());
        // The stated length is that of the bare value, while the padding counts toward the
        // message. The body is a multiple of 4 before each attribute, so rounding the whole body
        // pads just the newest value: 4 + 5 bytes become 12.
        body.resize((body.size() + 3) / 4 * 4);
    }
    std::vector<uint8_t> out = {static_cast<uint8_t>(type >> 8),
                                static_cast<uint8_t>(type),
                                static_cast<uint8_t>(body.size() >> 8),
                                static_cast<uint8_t>(body.size()),
                                0x21,
                                0x12,
                                0xA4,
                                0x42};
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The port is XORed with the upper half of the magic cookie and the address with all of it: 0x3a13
// ^ 0x2112 = 0x1b01 = 6913, and e112a643 ^ 2112a442 = c0000201, which is 192.0.2.1.
const Attribute xorIPv4 = {0x0020, fromHex("00013a13e112a643")};     // 192.0.2.1:6913
const Attribute mappedIPv4 = {0x0001, fromHex("0001d431c6336407")};  // 198.51.100.7:54321
// For IPv6 the mask is the cookie followed by the transaction ID, so this value can be read
// correctly only together with transactionID above. The port is 0xa147 ^ 0x2112 = 0x8055 = 32853.
const Attribute xorIPv6 = {0x0020, fromHex("0002a1470113a9faa5d3f179bc25f4b5bed2b9d9")};

TEST(KorvelSTUNTest, BindingRequestHasTheHeaderAndAFreshTransactionID)
{
    const auto first = KorvelSTUN::bindingRequest();
    const auto second = KorvelSTUN::bindingRequest();
    ASSERT_TRUE(first && second);
    // Type 0x0001, length 0 and the cookie. The 12 bytes of transaction ID follow at offset 8 and
    // complete the 20-byte header.
    EXPECT_EQ(std::vector<uint8_t>(first->data.begin(), first->data.begin() + 8), fromHex("000100002112a442"));
    EXPECT_TRUE(std::equal(first->transactionID.begin(), first->transactionID.end(), first->data.begin() + 8));
    EXPECT_NE(first->transactionID, second->transactionID);
    EXPECT_TRUE(KorvelSTUN::isSTUNMessage(first->data));
}

TEST(KorvelSTUNTest, TellsSTUNFromOtherDatagrams)
{
    const auto good = response({xorIPv4});
    EXPECT_TRUE(KorvelSTUN::isSTUNMessage(good));
    // One byte less than a STUN header.
    EXPECT_FALSE(KorvelSTUN::isSTUNMessage(std::span(good).first(19)));
    // A link packet starts with 'K', 0x4B, whose top two bits are 01. In a STUN message those bits
    // are zero.
    KorvelPacket link;
    EXPECT_FALSE(KorvelSTUN::isSTUNMessage(link.encode()));
    auto wrongCookie = good;
    wrongCookie[7] = 0x43;
    EXPECT_FALSE(KorvelSTUN::isSTUNMessage(wrongCookie));
}

TEST(KorvelSTUNTest, ReadsXorMappedAddressesOfBothFamilies)
{
    EXPECT_EQ(KorvelSTUN::parseResponse(response({xorIPv4}), transactionID),
              (KorvelSTUN::MappedEndpoint{"192.0.2.1", 6913}));
    EXPECT_EQ(KorvelSTUN::parseResponse(response({xorIPv6}), transactionID),
              (KorvelSTUN::MappedEndpoint{"2001:db8:1234:5678:11:2233:4455:6677", 32853}));
}

TEST(KorvelSTUNTest, PrefersXorMappedAndFallsBackToMapped)
{
    // The XOR form wins although it comes second, so the walk cannot stop at the first address it
    // finds.
    EXPECT_EQ(KorvelSTUN::parseResponse(response({mappedIPv4, xorIPv4}), transactionID)->host, "192.0.2.1");
    EXPECT_EQ(KorvelSTUN::parseResponse(response({mappedIPv4}), transactionID),
              (KorvelSTUN::MappedEndpoint{"198.51.100.7", 54321}));
    // Family 2 needs 20 bytes of value and 12 are given. Such an attribute is passed over: the
    // plain address is used if there is one, otherwise there is no result.
    const Attribute shortIPv6 = {0x0020, std::vector<uint8_t>(xorIPv6.second.begin(), xorIPv6.second.begin() + 12)};
    EXPECT_EQ(KorvelSTUN::parseResponse(response({mappedIPv4, shortIPv6}), transactionID)->host, "198.51.100.7");
    EXPECT_FALSE(KorvelSTUN::parseResponse(response({shortIPv6}), transactionID));
    // The same bytes as the IPv4 value except for the family, 3, which is neither IPv4 nor IPv6.
    const Attribute otherFamily = {0x0020, fromHex("00033a13e112a643")};
    EXPECT_FALSE(KorvelSTUN::parseResponse(response({otherFamily}), transactionID));
}

TEST(KorvelSTUNTest, RefusesOtherResponses)
{
    auto otherID = transactionID;
    // One flipped bit in the last byte is enough for the response to count as the answer to
    // another request.
    otherID[11] ^= 1;
    EXPECT_FALSE(KorvelSTUN::parseResponse(response({xorIPv4}), otherID));
    EXPECT_FALSE(KorvelSTUN::parseResponse(response({xorIPv4}), std::span(transactionID).first(11)));
    // 0x0111 is the Binding error type. It is refused even though it carries a readable address.
    EXPECT_FALSE(KorvelSTUN::parseResponse(response({xorIPv4}, 0x0111), transactionID));
    EXPECT_FALSE(KorvelSTUN::parseResponse(response({}), transactionID));  // message length 0
    auto overlong = response({xorIPv4});
    // Byte 3 is the low byte of the message length, which goes from 12 to 16 while 12 bytes follow
    // the header.
    overlong[3] += 4;  // declares more than the datagram holds
    EXPECT_FALSE(KorvelSTUN::parseResponse(overlong, transactionID));
}

TEST(KorvelSTUNTest, AnAttributeRunningPastTheEndStopsTheWalk)
{
    auto datagram = response({mappedIPv4, xorIPv4});
    ASSERT_EQ(datagram.size(), 44u);
    // Offset 20 skips the header, 12 the first attribute, and 3 reaches the low byte of the second
    // one's length. The address read before the bad attribute is kept.
    datagram[20 + 12 + 3] = 64;  // the XOR-MAPPED-ADDRESS value claims 64 bytes; 8 are there
    EXPECT_EQ(KorvelSTUN::parseResponse(datagram, transactionID)->host, "198.51.100.7");
}

// The logs coturn wrote into `folder`.
std::string coturnLogs(const std::string& folder)
{
    std::string printed;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        // Picks up both the server's own log and the captured output, and passes over the database
        // and the pid file.
        if (file.path().extension() != ".log")
            continue;
        std::ifstream log(file.path());
        printed += file.path().filename().string() + ":\n" + std::string(std::istreambuf_iterator<char>(log), {});
    }
    return printed;
}

// A Binding request to coturn on loopback comes back with our own address.
// Another program may take the port chosen for coturn before coturn binds
// it; coturn then answers nothing, and is started again on another port.
TEST(KorvelSTUNTest, ReadsOurAddressFromCoturnOnLoopback)
{
    const std::string turnserver = testing::findProgram("turnserver");
    if (turnserver.empty())
        GTEST_SKIP() << "coturn is not installed (scripts/install-deps.sh installs it)";
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system chooses one. getsockname then writes it into local,
    // where the last check reads it.
    ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    // Without this 100 ms limit recv would block for good while the server is not yet up, and the
    // deadline below would not be looked at.
    timeval wait{0, 100'000};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    const auto request = KorvelSTUN::bindingRequest();
    ASSERT_TRUE(request);
    std::optional<KorvelSTUN::MappedEndpoint> mapped;
    std::string printed;
    // One request serves all three starts, so its transaction ID fits a reply from any of them.
    for (int start = 0; start < 3 && !mapped; ++start) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Free for UDP and TCP: coturn listens on both.
        server.sin_port = htons(testing::freeEnginePort());
        // Declared before the child process and so destroyed after it: the folder object outlives
        // the server object that writes into it.
        testing::ScratchDirectory scratch;
        const auto folder = scratch.path().string();
        testing::ChildProcess coturn;
        ASSERT_TRUE(coturn.spawn({turnserver, "-n", "--stun-only", "--listening-ip=127.0.0.1",
                                  "--listening-port=" + std::to_string(ntohs(server.sin_port)), "--no-tls", "--no-dtls",
                                  "--no-cli", "--db=" + folder + "/turndb", "--pidfile=" + folder + "/turn.pid",
                                  "--log-file=" + folder + "/turn.log"},
                                 {}, folder + "/output.log"));
        // Resent with the same transaction ID until the server is up and
        // answers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A datagram sent before the server listens is simply lost. Each pass then waits up to 100
        // ms, which leaves room for about 100 attempts in 10 seconds.
        while (!mapped && std::chrono::steady_clock::now() < deadline) {
            ::sendto(client, request->data.data(), request->data.size(), 0, reinterpret_cast<sockaddr*>(&server),
                     sizeof server);
            std::vector<uint8_t> reply(1500);
            const ssize_t got = ::recv(client, reply.data(), reply.size(), 0);
            if (got <= 0)
                continue;
            // Cut to what was received, because the parser checks the stated length against the
            // size it is given and spare bytes would hide a short reply.
            reply.resize(static_cast<size_t>(got));
            EXPECT_TRUE(KorvelSTUN::isSTUNMessage(reply));
            mapped = KorvelSTUN::parseResponse(reply, request->transactionID);
        }
        // The logs are read inside the loop since the scratch directory object ends with this
        // pass.
        if (!mapped)
            printed += "start " + std::to_string(start + 1) + ", port " + std::to_string(ntohs(server.sin_port)) +
                       ":\n" + coturnLogs(folder);
    }
    ::close(client);
    // The socket is already closed at this point, so returning early on failure does not leave it
    // open.
    ASSERT_TRUE(mapped) << "no answer from coturn; it printed:\n" << printed;
    EXPECT_EQ(mapped->host, "127.0.0.1");
    EXPECT_EQ(mapped->port, ntohs(local.sin_port));
}

}  // namespace
}  // namespace rudodivo::link
