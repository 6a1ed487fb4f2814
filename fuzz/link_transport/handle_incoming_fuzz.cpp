// Received datagrams through NativeDirectTransport::handleIncoming, as the
// receive thread hands them over: the first byte picks the sender (bit 0:
// an endpoint with keys, bit 1: no endpoint at all) and whether the rest is
// sealed with that endpoint's key first (bit 2), so the fuzzer reaches the
// dispatch behind decryption too. Nothing may crash, and every delivered
// audio packet carries an accepted destination's source stream.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link_transport/native_direct_transport.h"
#include "platform/manual_executor.h"

namespace {

using rudodivo::link::LinkKey;
using rudodivo::link::NativeAudioPacket;
using rudodivo::link::NativeDirectTransport;
using rudodivo::link::NativeSecureFrame;

const std::string keyedEndpoint = "10.0.0.5:4000";
const std::string plainEndpoint = "10.0.0.6:4000";

LinkKey fuzzLinkKey()
{
    LinkKey key;
    for (size_t i = 0; i < LinkKey::size(); ++i) {
        key.data()[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return key;
}

// One transport for the whole run, never started: echoes and replies find
// no socket and are dropped.
NativeDirectTransport& fuzzTransport()
{
    static rudodivo::ManualClock clock;
    static rudodivo::ManualExecutor timers(clock);
    static NativeDirectTransport* transport = [] {
        auto* made = new NativeDirectTransport(clock, &timers, true);
        made->onPacketWithEndpoint = [](const NativeAudioPacket& packet, const std::optional<std::string>&) {
            if (packet.streamID() == 0) {
                std::abort();
            }
        };
        made->onStatus = [](const std::string&) {};
        made->onNACKMessage = [](const auto&, const auto&) {};
        made->installEncryptionKey("10.0.0.5", 4000, fuzzLinkKey());
        made->updateAcceptedDestinationStreamIDs({1, 2, 7, 9});
        made->waitForQueue();
        return made;
    }();
    return *transport;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    NativeDirectTransport& transport = fuzzTransport();
    const uint8_t selector = data[0];
    const std::span<const uint8_t> datagram(data + 1, size - 1);
    const std::optional<std::string> endpoint =
        (selector & 2) != 0 ? std::nullopt
                            : std::optional<std::string>((selector & 1) != 0 ? keyedEndpoint : plainEndpoint);
    if ((selector & 4) != 0 && rudodivo::link::hardwareAESAvailable()) {
        const auto sealed = NativeSecureFrame(true).seal(datagram, fuzzLinkKey());
        if (sealed) {
            transport.handleIncoming(*sealed, endpoint);
        }
        return 0;
    }
    transport.handleIncoming(datagram, endpoint);
    return 0;
}
