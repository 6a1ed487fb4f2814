// Datagrams from unknown peers into the media dispatcher. The first byte
// picks how the rest arrives:
//   even: the bytes as a raw datagram, to a fresh dispatcher;
//   odd:  after a real key exchange and login from the same address, the
//         bytes after the second byte sealed by the signed-in console as a
//         packet of the type named by the second byte (so the fuzzer reaches
//         the login, audio and user-state readers behind the cipher), then
//         the bytes again as a raw datagram.
// Never a crash or an exception; counters only grow; a reply only ever goes
// to the address the datagram came from.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "engine/media_dispatch_engine.h"

namespace {

using rudodivo::ConsolePeer;
using rudodivo::MediaDispatchEngine;
using rudodivo::MediaDispatchStats;

const std::string consoleAddress = "::ffff:10.0.0.7.40000";
const std::string plainPassword = "alpha-1";  // stored plain, so a login costs no key derivation

MediaDispatchEngine makeEngine()
{
    std::vector<rudodivo::UserRecord> users = {
        rudodivo::UserRecord("anna", plainPassword, rudodivo::UserRole::operator_, "Anna", true),
        rudodivo::UserRecord("bert", plainPassword, rudodivo::UserRole::admin, "Bert", true),
    };
    return MediaDispatchEngine(rudodivo::SessionRegistry(users, "default", std::vector<std::string>{}));
}

bool grew(const MediaDispatchStats& a, const MediaDispatchStats& b)
{
    return b.parseDrops >= a.parseDrops && b.unknownTypeSkips >= a.unknownTypeSkips &&
           b.unknownSessionDrops >= a.unknownSessionDrops && b.roams >= a.roams &&
           b.rateLimitDrops >= a.rateLimitDrops && b.cryptoDrops >= a.cryptoDrops &&
           b.configEpochDrops >= a.configEpochDrops && b.audioFramesIn >= a.audioFramesIn;
}

void handleChecked(MediaDispatchEngine& engine, std::span<const uint8_t> datagram, double now)
{
    const MediaDispatchStats before = engine.stats();
    for (const auto& action : engine.handle(datagram, consoleAddress, now)) {
        const auto* send = std::get_if<rudodivo::DispatchAction::Send>(&action);
        if (send != nullptr && send->to != consoleAddress)
            std::abort();
        (void)rudodivo::describe(action);
    }
    if (!grew(before, engine.stats()))
        std::abort();
}

std::vector<uint8_t> firstSend(const MediaDispatchEngine::Actions& actions)
{
    for (const auto& action : actions) {
        if (const auto* send = std::get_if<rudodivo::DispatchAction::Send>(&action))
            return send->datagram;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> input(data, size);
    MediaDispatchEngine engine = makeEngine();
    if ((input[0] & 1) == 0) {
        handleChecked(engine, input.subspan(1), 1.0);
        return 0;
    }
    if (size < 2)
        return 0;
    ConsolePeer console;
    console.acceptKeyExchange(firstSend(engine.handle(console.keyExchangeDatagram(), consoleAddress, 1.0)));
    if (!console.acceptLoginResult(
            firstSend(engine.handle(console.loginDatagram("bert", plainPassword), consoleAddress, 1.0)))) {
        std::abort();
    }
    engine.updateConfigEpoch(input[0] >> 1);
    const auto type = static_cast<rudodivo::PacketType>(input[1]);
    const std::span<const uint8_t> payload = input.subspan(2);
    if (payload.size() <= rudodivo::SecureWire::maxSealedPayloadBytes) {
        handleChecked(engine, console.sealed(type, payload), 2.0);
    }
    handleChecked(engine, payload, 2.0);
    return 0;
}
