/*
 * Tests the exchange with the cloud relay from the bytes of a frame up to whole sends over a Unix
 * socket. The frame tests pin the layout and size limits, and the reply tests map a status and
 * JSON body to an outcome without any socket. The transport tests then join both: a request is
 * framed, signed with the engine's identity and sent to a fake relay, whose answer comes back
 * through a callback. Retry, refused and conflict are kept apart throughout.
 */
#include "control/cloud_relay_transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "control/cloud_relay_frame.h"
#include "support/fake_cloud_relay.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;

// A given lengthField is written in place of the body's real length, so a test can build a frame
// that contradicts itself, such as 11 bytes of body announced as 10.
Bytes replyFrame(uint16_t status, const std::string& body, std::optional<uint32_t> lengthField = std::nullopt)
{
    return testing::FakeCloudRelay::replyFrame(status, body, lengthField);
}

// Whether `signature` is the identity's Ed25519 signature of label, 0, body.
bool verifiesUnder(const EngineIdentity& identity, std::string_view label, std::span<const uint8_t> body,
                   std::span<const uint8_t> signature)
{
    const auto key = base64Decode(identity.publicKeyBase64());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The signed message is rebuilt here, not taken from the frame: the label, one zero byte, then
    // the body. The zero marks where the label ends, and the frame's magic and length are not
    // covered by the signature.
    Bytes message(label.begin(), label.end());
    message.push_back(0);
    message.insert(message.end(), body.begin(), body.end());
    // Ed25519 takes no separate digest, hence the null digest type, and OpenSSL verifies it in one
    // call over the whole message. Failure can be 0 or negative, so each result is compared with
    // 1.
    return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

using FakeRelay = testing::FakeCloudRelay;

// The 7 is the revision the request starts from: in the reply table below, a commit at revision 8
// is accepted and one at 7 is refused.
const CloudRelayRequest adminRequest{"cmd-1", R"({"op":"setPassword","user":"anna"})", 7};

// Turns the callback interface into a blocking call by waiting on a promise that the reply
// callback fulfils. With authorise false, submit is never run and false is returned, which stands
// for a caller that withdraws the command at the last moment. There is no timeout, so a transport
// that never replies hangs the test.
CloudAdminReply sendAdmin(CloudAdminRelayTransport& transport, const CloudRelayRequest& request, bool authorise = true)
{
    std::promise<CloudAdminReply> done;
    transport.send(
        request,
        [authorise](const CloudRelayChannel::Submit& submit) {
            if (authorise)
                submit();
            return authorise;
        },
        [&done](CloudAdminReply reply) { done.set_value(reply); });
    return done.get_future().get();
}

TEST(CloudRelayFrameTest, RequestFramesCarryMagicLengthSignatureAndBody)
{
    const Bytes signature(64, 0xAB);
    const Bytes body(4096, '{');
    // The header takes 73 bytes: 5 of magic, 4 of length and 64 of signature. With the largest
    // body, 4096 bytes, that makes 4169. The length is big-endian, so 4096 reads 00 00 10 00, the
    // signature starts at offset 9 and the body at 73.
    const auto frame = CloudRelayFrame::request("KVAR1", body, signature);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 4169u);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 9), (Bytes{'K', 'V', 'A', 'R', '1', 0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ((*frame)[9], 0xAB);
    EXPECT_EQ((*frame)[73], '{');
    EXPECT_FALSE(CloudRelayFrame::request("KVAR1", Bytes(4097, '{'), signature));
    EXPECT_FALSE(CloudRelayFrame::request("KVAR1", Bytes{}, signature));
}

TEST(CloudRelayFrameTest, OnlyExactReplyFramesAreRead)
{
    const auto empty = CloudRelayFrame::reply(replyFrame(200, ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_TRUE(empty->body.empty());
    // Each of these frames breaks one rule: a body longer than its length field, a status of 0,
    // and a body one byte over the 4096 limit.
    EXPECT_FALSE(CloudRelayFrame::reply(replyFrame(200, "12345678901", 10)));
    EXPECT_FALSE(CloudRelayFrame::reply(replyFrame(0, "{}")));
    EXPECT_FALSE(CloudRelayFrame::reply(replyFrame(200, std::string(4097, ' '))));
    Bytes wrongMagic = replyFrame(200, "{}");
    wrongMagic[4] = '2';
    EXPECT_FALSE(CloudRelayFrame::reply(wrongMagic));
    // A reply header is 11 bytes: magic, a two-byte status and a four-byte length. This one stops
    // after 10, inside the length.
    EXPECT_FALSE(CloudRelayFrame::reply(Bytes{'K', 'V', 'R', 'R', '1', 0, 200, 0, 0, 0}));
}

TEST(CloudRelayReplyTest, AdminRepliesAsTheCloudAnswered)
{
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        const char* what;
        std::optional<int> status;
        std::optional<Bytes> data;
        CloudAdminReply expected;
    };
    // A missing status, 429 and 503 mean try again, whatever the body says. A 200 counts as
    // committed when ok, id, status and revision all fit the request, while unknown extra fields
    // are ignored. A 409 is a conflict when its error says so, and the same body under 404 is
    // refused.
    const Case cases[] = {
        {"no status", std::nullopt, std::nullopt, CloudAdminReply::retry()},
        {"429", 429, std::nullopt, CloudAdminReply::retry()},
        {"503", 503, bytes(R"({"error":"x"})"), CloudAdminReply::retry()},
        {"replayed", 200, bytes(R"({"ok":true,"id":"cmd-1","status":"replayed","revision":8})"),
         CloudAdminReply::committed(8)},
        {"committed", 200, bytes(R"({"ok":true,"id":"cmd-1","status":"committed","revision":8,"x":1})"),
         CloudAdminReply::committed(8)},
        {"stale revision", 200, bytes(R"({"ok":true,"id":"cmd-1","status":"committed","revision":7})"),
         CloudAdminReply::refused()},
        {"other id", 200, bytes(R"({"ok":true,"id":"cmd-2","status":"committed","revision":8})"),
         CloudAdminReply::refused()},
        {"not ok", 200, bytes(R"({"ok":false,"id":"cmd-1","status":"committed","revision":8})"),
         CloudAdminReply::refused()},
        {"other status", 200, bytes(R"({"ok":true,"id":"cmd-1","status":"queued","revision":8})"),
         CloudAdminReply::refused()},
        {"no revision", 200, bytes(R"({"ok":true,"id":"cmd-1","status":"committed"})"), CloudAdminReply::refused()},
        {"empty body", 200, Bytes{}, CloudAdminReply::refused()},
        {"conflict", 409, bytes(R"({"error":"conflict"})"), CloudAdminReply::conflict()},
        {"409 other error", 409, bytes(R"({"error":"stale"})"), CloudAdminReply::refused()},
        {"409 without error", 409, bytes(R"({"reason":"conflict"})"), CloudAdminReply::refused()},
        {"404", 404, bytes(R"({"error":"conflict"})"), CloudAdminReply::refused()},
    };
    for (const Case& c : cases) {
        // Keeps an absent body apart from one that is present but has no bytes. The span borrows
        // from the row, which outlives the call.
        std::optional<std::span<const uint8_t>> data;
        if (c.data)
            data = std::span<const uint8_t>(*c.data);
        EXPECT_EQ(cloudAdminReply(adminRequest, data, c.status), c.expected) << c.what;
    }
}

TEST(CloudRelayReplyTest, PushRepliesAsTheCloudAnswered)
{
    const CloudRelayRequest request{"push-1", "{}", 0};
    // The body is passed even when there is no status, so the status alone must lead to a retry.
    const auto reply = [&](std::optional<int> status, const std::string& body) {
        const Bytes data(body.begin(), body.end());
        return cloudPushReply(request, std::span<const uint8_t>(data), status);
    };
    EXPECT_EQ(reply(200, R"({"ok":true,"id":"push-1","status":"accepted"})"), CloudPushReply::finished);
    EXPECT_EQ(reply(200, R"({"ok":true,"id":"push-1","status":"registered"})"), CloudPushReply::finished);
    EXPECT_EQ(reply(200, R"({"ok":true,"id":"push-1","status":"sent"})"), CloudPushReply::refused);
    EXPECT_EQ(reply(200, R"({"ok":true,"id":"push-2","status":"accepted"})"), CloudPushReply::refused);
    // The body would count as finished under 200, so the refusal comes from the status.
    EXPECT_EQ(reply(409, R"({"ok":true,"id":"push-1","status":"accepted"})"), CloudPushReply::refused);
    EXPECT_EQ(reply(500, ""), CloudPushReply::retry);
    EXPECT_EQ(reply(std::nullopt, ""), CloudPushReply::retry);
}

TEST(CloudRelayTransportTest, ASignedFrameGoesOutAndTheReplyComesBack)
{
    FakeRelay relay({replyFrame(200, R"({"ok":true,"id":"cmd-1","status":"committed","revision":8})")});
    const EngineIdentity identity;
    CloudAdminRelayTransport transport(identity, relay.path());
    EXPECT_EQ(sendAdmin(transport, adminRequest), CloudAdminReply::committed(8));
    const auto frames = relay.frames();
    ASSERT_EQ(frames.size(), 1u);
    const Bytes& frame = frames[0];
    // Offsets follow the request layout: 73 bytes of header, then the body unchanged.
    ASSERT_EQ(frame.size(), 73 + adminRequest.body.size());
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 5), "KVAR1");
    EXPECT_EQ(std::string(frame.begin() + 73, frame.end()), adminRequest.body);
    // The label ties the signature to admin commands, and the 64 signature bytes are cut from the
    // frame that actually reached the relay.
    EXPECT_TRUE(verifiesUnder(identity, "KVRN-cloud-admin-command-v1", std::span(frame).subspan(73),
                              std::span(frame).subspan(9, 64)));
}

TEST(CloudRelayTransportTest, LocalFailuresAreRetriesAndARefusedSubmissionWritesNothing)
{
    // The first reply announces an allowed 4096 bytes but carries 4097, so with its 11-byte header
    // it exceeds the largest valid message, 4107.
    FakeRelay relay({replyFrame(200, std::string(4097, ' '), 4096), replyFrame(200, "{}")});
    CloudAdminRelayTransport transport(EngineIdentity(), relay.path());
    EXPECT_EQ(sendAdmin(transport, adminRequest), CloudAdminReply::retry());  // a 4,108-byte message
    EXPECT_EQ(sendAdmin(transport, adminRequest, false), CloudAdminReply::refused());
    // Two sends have been made, yet one frame arrived: the unauthorised command never reached the
    // relay.
    EXPECT_EQ(relay.frames().size(), 1u);

    CloudAdminRelayTransport nobodyListening(EngineIdentity(), relay.path() + ".gone");
    EXPECT_EQ(sendAdmin(nobodyListening, adminRequest), CloudAdminReply::retry());
    // The path is 108 characters, which fills sun_path on Linux and leaves no room for the
    // terminating null.
    CloudAdminRelayTransport tooLong(EngineIdentity(), "/tmp/" + std::string(103, 'p'));
    EXPECT_EQ(sendAdmin(tooLong, adminRequest), CloudAdminReply::retry());
}

TEST(CloudRelayTransportTest, ABodyThatCannotBeFramedIsRefusedBeforeSendReturns)
{
    CloudPushRelayTransport transport(EngineIdentity(), "/nonexistent/relay.sock");
    // Sizes 0 and 4097 lie just outside the two ends of the allowed range. The reply is read right
    // after send without waiting, so the callback must already have run by then.
    for (const std::string& body : {std::string(), std::string(4097, '{')}) {
        std::optional<CloudPushReply> reply;
        transport.send(
            CloudRelayRequest{"push-1", body, 0}, [](const CloudRelayChannel::Submit&) { return true; },
            [&reply](CloudPushReply r) { reply = r; });
        EXPECT_EQ(reply, CloudPushReply::refused) << body.size();
    }
}

TEST(CloudRelayTransportTest, ARelayOfAnotherUserGetsNothingWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the relay as nobody";
    // The child gives up root before it binds, so the folder must be writable by everyone for the
    // socket to be created in it.
    testing::ScratchDirectory scratch;
    ::chmod(scratch.path().c_str(), 0777);
    const std::string path = (scratch.path() / "relay.sock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root can no longer change it.
        // The child leaves through _exit so that it does not run the parent's test cleanup.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(2);
        const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
            _exit(3);
        (void)!::write(ready[1], "r", 1);
        const int connection = ::accept(listener, nullptr, nullptr);
        pollfd wait{connection, POLLIN, 0};
        char byte = 0;
        // Exit 0 when nothing arrives before the client hangs up.
        _exit(::poll(&wait, 1, 5000) == 1 && ::recv(connection, &byte, 1, 0) > 0 ? 1 : 0);
    }
    // Waits for the child's byte, which is written after listen succeeds. Connecting earlier could
    // fail for lack of a listener and give the same retry for the wrong reason.
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    CloudAdminRelayTransport transport(EngineIdentity(), path);
    EXPECT_EQ(sendAdmin(transport, adminRequest), CloudAdminReply::retry());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code tells the failures apart: 1 means a byte arrived, 2 that root could not be
    // given up, and 3 that the socket could not be bound or listened on.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace rudodivo
