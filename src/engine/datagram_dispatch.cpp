#include "engine/media_dispatch_engine.h"

#include <exception>
#include <iterator>
#include <utility>

#include "base/utf8.h"
#include "packet/payload_buffer_pool.h"

namespace rudodivo {
namespace {

// Samples per 20 ms frame at 48 kHz: an audio frame's sequence times this is
// its first sample.
constexpr int64_t samplesPerFrame = 960;

std::optional<PacketHeader> parsedHeader(std::span<const uint8_t> datagram)
{
    try {
        return PacketHeader::parse(datagram);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Moves the actions of one step onto the end of `out`.
void appendActions(MediaDispatchEngine::Actions& out, MediaDispatchEngine::Actions actions)
{
    out.insert(out.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
}

// Gives the storage of a payload that goes no further to the pool the next
// datagram is opened into.
void recyclePayload(MediaDispatchEngine::Bytes& payload)
{
    PayloadBufferPool::local().give(std::move(payload));
}

}  // namespace

MediaDispatchEngine::Actions MediaDispatchEngine::handle(std::span<const uint8_t> datagram, std::string_view from,
                                                         double arrivalSeconds)
{
    Actions actions;
    handle(datagram, from, arrivalSeconds, actions);
    return actions;
}

void MediaDispatchEngine::handle(std::span<const uint8_t> datagram, std::string_view from, double arrivalSeconds,
                                 Actions& out)
{
    // The probe is answered before any limit: its echo is smaller than the
    // probe, so it cannot amplify a flood.
    if (std::optional<std::string> token = portCheckToken(datagram)) {
        std::string echo(portCheckEchoPrefix);
        echo += *token;
        out.emplace_back(DispatchAction::Send{Bytes(echo.begin(), echo.end()), std::string(from)});
        return;
    }
    const std::optional<PacketHeader> header = parsedHeader(datagram);
    if (!header || !header->hasExactPayloadLength(datagram)) {
        ++stats_.parseDrops;
        return;
    }
    const std::optional<PacketType> type = header->packetType();
    if (type == PacketType::keyExchange) {
        appendActions(out, handleKeyExchange(datagram.subspan(PacketHeader::byteCount), from, arrivalSeconds));
        return;
    }
    if (type == PacketType::login) {
        // Logins are never quarantined; they have a limit of their own.
        if (loginRateExceeded(from, arrivalSeconds)) {
            ++stats_.rateLimitDrops;
            ++stats_.rateDropsLogin;
            return;
        }
        // A login is sealed with its address's key exchange, under session
        // 0. One naming a live session would open with that session's keys,
        // so a signed-in console that forged another address could use up
        // or refuse that address's key exchange.
        if (header->sessionID != 0) {
            ++stats_.cryptoDropsPreSession;
            return;
        }
    } else if (header->sessionID != 0 && addressIsFloodingAuthFailures(from, arrivalSeconds)) {
        ++stats_.rateLimitDrops;
        ++stats_.rateDropsQuarantine;
        return;
    }
    // One look-up of the named session serves the open and, for media and
    // keepalives, the liveness update after it.
    LiveSession* named = header->sessionID == 0 ? nullptr : liveSession(header->sessionID);
    std::optional<Bytes> payload = header->sessionID == 0
                                       ? openPending(datagram, *header, from)
                                       : openWith(named == nullptr ? nullptr : &named->crypto, datagram, *header);
    if (!payload) {
        countOpenFailure(*header, from, arrivalSeconds);
        return;
    }
    if (!type) {
        ++stats_.unknownTypeSkips;
        recyclePayload(*payload);
        return;
    }
    dispatchOpened(*type, *header, std::move(*payload), named, from, arrivalSeconds, out);
}

void MediaDispatchEngine::countOpenFailure(const PacketHeader& header, std::string_view from, double now)
{
    if (header.sessionID == 0) {
        ++stats_.cryptoDropsPreSession;
        return;
    }
    if (header.packetType() == PacketType::audioFrame) {
        ++stats_.cryptoDropsAudio;
    } else {
        ++stats_.cryptoDropsOther;
    }
    recordAuthFailure(from, now);
}

void MediaDispatchEngine::dispatchOpened(PacketType type, const PacketHeader& header, Bytes payload, LiveSession* named,
                                         std::string_view from, double arrivalSeconds, Actions& out)
{
    switch (type) {
    case PacketType::login:
        appendActions(out, handleLogin(payload, header, from, arrivalSeconds));
        break;
    case PacketType::keepalive:
        authenticate(named, from, arrivalSeconds);
        break;
    case PacketType::audioFrame:
    case PacketType::fecParity:
        handleMedia(type, header, std::move(payload), named, from, arrivalSeconds, out);
        return;
    case PacketType::userState:
        appendActions(out, handleUserState(payload, header, from, arrivalSeconds));
        break;
    default:
        // Types the server sends but never takes from consoles.
        ++stats_.unknownTypeSkips;
        break;
    }
    // Read and done with: its storage serves the next datagram.
    recyclePayload(payload);
}

void MediaDispatchEngine::handleMedia(PacketType type, const PacketHeader& header, Bytes payload, LiveSession* named,
                                      std::string_view from, double arrivalSeconds, Actions& out)
{
    if (mediaRateExceeded(named, header.sessionID, arrivalSeconds)) {
        ++stats_.rateLimitDrops;
        ++stats_.rateDropsMedia;
        recyclePayload(payload);
        return;
    }
    const LiveSession* live = authenticate(named, from, arrivalSeconds);
    // An alert-standby session has no media attached.
    if (live == nullptr || live->alertStandby) {
        recyclePayload(payload);
        return;
    }
    const Session& session = live->session;
    if (type == PacketType::fecParity) {
        out.emplace_back(
            DispatchAction::FecUplinkParity{live->user, session.sessionID, std::move(payload), arrivalSeconds});
        return;
    }
    const bool keyed = header.flags.contains(PacketFlags::keyed);
    ++stats_.audioFramesIn;
    if (keyed)
        ++stats_.audioFramesKeyed;
    // The header admits sequences up to 2^43, so the product fits 64 bits.
    const int64_t position = static_cast<int64_t>(header.sequence) * samplesPerFrame;
    out.emplace_back(DispatchAction::EnqueueAudio{live->user, session.sessionID, std::move(payload), position,
                                                  arrivalSeconds, keyed});
}

bool MediaDispatchEngine::mediaRateExceeded(LiveSession* named, uint64_t sessionID, double now)
{
    if (named == nullptr)
        return limits_.mediaRateExceeded(sessionID, now);
    if (named->mediaWindow == nullptr)
        named->mediaWindow = &limits_.mediaWindow(sessionID);
    return DispatchRateLimits::mediaRateExceeded(*named->mediaWindow, now);
}

std::optional<Session> MediaDispatchEngine::authenticatedSession(uint64_t sessionID, std::string_view from,
                                                                 double arrivalSeconds)
{
    const LiveSession* live = authenticate(sessionID, from, arrivalSeconds);
    if (live == nullptr)
        return std::nullopt;
    return live->session;
}

MediaDispatchEngine::LiveSession* MediaDispatchEngine::authenticate(uint64_t sessionID, std::string_view from,
                                                                    double arrivalSeconds)
{
    return authenticate(liveSession(sessionID), from, arrivalSeconds);
}

MediaDispatchEngine::LiveSession* MediaDispatchEngine::authenticate(LiveSession* found, std::string_view from,
                                                                    double arrivalSeconds)
{
    if (found == nullptr) {
        ++stats_.unknownSessionDrops;
        return nullptr;
    }
    LiveSession& live = *found;
    if (live.address != from) {
        // The packet opened with the session's keys, so the console keeps its
        // session from its new address without a new login.
        limits_.releaseHost(live.address);
        live.address = std::string(from);
        limits_.retainHost(live.address);
        knownHosts_.noteSignIn(live.address, arrivalSeconds);
        ++addressChanges_;
        ++stats_.roams;
    }
    live.lastSeen = arrivalSeconds;
    return found;
}

std::optional<std::string> MediaDispatchEngine::portCheckToken(std::span<const uint8_t> datagram)
{
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    if (text.size() <= portCheckProbePrefix.size() || !text.starts_with(portCheckProbePrefix))
        return std::nullopt;
    const std::string_view token = text.substr(portCheckProbePrefix.size());
    if (token.size() > maxPortCheckTokenBytes)
        return std::nullopt;
    return repairedUtf8(token);
}

}  // namespace rudodivo
