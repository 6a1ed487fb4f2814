// Datagrams into the readiness-probe session of an engine that allows
// probes. The first byte picks the probe's stage when the bytes arrive and
// how they arrive:
//   bits 0-1: 0 no probe yet; 1 after a real probe key exchange from the
//             same address (pending); 2 or 3 after that probe signed in with
//             a valid ticket (active);
//   bit 2:    the bytes after the second byte sealed by the probe as a packet
//             of the type named by the second byte (so the fuzzer reaches the
//             sign-in and echo paths behind the cipher); otherwise raw;
//   bits 3-7: milliseconds x 100 that pass before the bytes arrive.
// The same bytes then arrive raw from the probe's address and from another.
// Never a crash or an exception; the tables stay within their bounds; a reply
// is a whole media datagram.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "control/probe_media_session.h"
#include "support/probe_test_support.h"

namespace {

using rudodivo::ProbeMediaSession;

const std::string probeAddress = "::ffff:203.0.113.9.40000";
const std::string otherAddress = "2001:db8::5.4000";

const rudodivo::test::ProbeAuthority& authority()
{
    static const rudodivo::test::ProbeAuthority instance;
    return instance;
}

const rudodivo::EngineIdentity& identity()
{
    static const rudodivo::EngineIdentity instance;
    return instance;
}

ProbeMediaSession::TimePoint atMillis(int64_t millisAfterEpoch)
{
    return rudodivo::test::atMillis(rudodivo::test::probeEpochMillis + millisAfterEpoch);
}

std::optional<ProbeMediaSession::Consumed> offerChecked(ProbeMediaSession& session, std::span<const uint8_t> datagram,
                                                        const std::string& address, int64_t millis)
{
    auto result = session.handle(datagram, address, &identity(), atMillis(millis));
    if (result && result->reply) {
        const auto& reply = *result->reply;
        const rudodivo::PacketHeader header = rudodivo::PacketHeader::parse(reply);
        if (!header.hasExactPayloadLength(reply))
            std::abort();
    }
    if (session.pendingCount() > ProbeMediaSession::pendingCapacity || session.spentNonceCount() > 64)
        std::abort();
    return result;
}

// The session's reply, which a setup step must get.
std::vector<uint8_t> replyOf(const std::optional<ProbeMediaSession::Consumed>& result)
{
    if (!result || !result->reply)
        std::abort();
    return *result->reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> input(data, size);
    ProbeMediaSession session([] { return uint64_t{0x5EED}; });
    session.configure(authority().config());
    const int stage = input[0] & 3;
    const bool sealed = (input[0] & 4) != 0;
    const int64_t later = int64_t{input[0] >> 3} * 100;

    rudodivo::test::ProbeClient client;
    if (stage >= 1 && !client.acceptKeyExchange(replyOf(offerChecked(session, client.keyExchange(), probeAddress, 0))))
        std::abort();
    if (stage >= 2) {
        const std::string ticket = authority().ticket(rudodivo::test::probeEpochMillis, 20'000, "fuzz-nonce-000001");
        if (!client.peer.acceptLoginResult(replyOf(offerChecked(session, client.signIn(ticket), probeAddress, 0))))
            std::abort();
    }
    std::span<const uint8_t> bytes = input.subspan(1);
    if (sealed && stage >= 1 && !bytes.empty()) {
        const auto type = static_cast<rudodivo::PacketType>(bytes[0]);
        bytes = bytes.subspan(1);
        if (bytes.size() <= rudodivo::SecureWire::maxSealedPayloadBytes)
            offerChecked(session, client.peer.sealed(type, bytes), probeAddress, later);
    }
    offerChecked(session, bytes, probeAddress, later);
    offerChecked(session, bytes, otherAddress, later);
    return 0;
}
