#include "engine/media_dispatch_engine.h"

#include <exception>
#include <utility>

#include "base/utf8.h"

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

}  // namespace

MediaDispatchEngine::Actions MediaDispatchEngine::handle(std::span<const uint8_t> datagram, std::string_view from,
                                                         double arrivalSeconds)
{
    // The probe is answered before any limit: its echo is smaller than the
    // probe, so it cannot amplify a flood.
    if (std::optional<std::string> token = portCheckToken(datagram)) {
        std::string echo(portCheckEchoPrefix);
        echo += *token;
        Actions actions;
        actions.emplace_back(DispatchAction::Send{Bytes(echo.begin(), echo.end()), std::string(from)});
        return actions;
    }
    const std::optional<PacketHeader> header = parsedHeader(datagram);
    if (!header || !header->hasExactPayloadLength(datagram)) {
        ++stats_.parseDrops;
        return {};
    }
    const std::optional<PacketType> type = header->packetType();
    if (type == PacketType::keyExchange) {
        return handleKeyExchange(datagram.subspan(PacketHeader::byteCount), from, arrivalSeconds);
    }
    if (type == PacketType::login) {
        // Logins are never quarantined; they have a limit of their own.
        if (loginRateExceeded(from, arrivalSeconds)) {
            ++stats_.rateLimitDrops;
            ++stats_.rateDropsLogin;
            return {};
        }
    } else if (header->sessionID != 0 && addressIsFloodingAuthFailures(from, arrivalSeconds)) {
        ++stats_.rateLimitDrops;
        ++stats_.rateDropsQuarantine;
        return {};
    }
    std::optional<Bytes> payload = openPacket(datagram, *header, from);
    if (!payload) {
        countOpenFailure(*header, from, arrivalSeconds);
        return {};
    }
    if (!type) {
        ++stats_.unknownTypeSkips;
        return {};
    }
    return dispatchOpened(*type, *header, std::move(*payload), from, arrivalSeconds);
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

MediaDispatchEngine::Actions MediaDispatchEngine::dispatchOpened(PacketType type, const PacketHeader& header,
                                                                 Bytes payload, std::string_view from,
                                                                 double arrivalSeconds)
{
    switch (type) {
    case PacketType::login:
        return handleLogin(payload, header, from, arrivalSeconds);
    case PacketType::keepalive:
        authenticatedSession(header.sessionID, from, arrivalSeconds);
        return {};
    case PacketType::audioFrame:
    case PacketType::fecParity:
        return handleMedia(type, header, std::move(payload), from, arrivalSeconds);
    case PacketType::userState:
        return handleUserState(payload, header, from, arrivalSeconds);
    default:
        // Types the server sends but never takes from consoles.
        ++stats_.unknownTypeSkips;
        return {};
    }
}

MediaDispatchEngine::Actions MediaDispatchEngine::handleMedia(PacketType type, const PacketHeader& header,
                                                              Bytes payload, std::string_view from,
                                                              double arrivalSeconds)
{
    if (mediaRateExceeded(header.sessionID, arrivalSeconds)) {
        ++stats_.rateLimitDrops;
        ++stats_.rateDropsMedia;
        return {};
    }
    const LiveSession* live = authenticate(header.sessionID, from, arrivalSeconds);
    // An alert-standby session has no media attached.
    if (live == nullptr || live->alertStandby)
        return {};
    const Session& session = live->session;
    Actions actions;
    actions.reserve(1);
    if (type == PacketType::fecParity) {
        actions.emplace_back(
            DispatchAction::FecUplinkParity{session.username, session.sessionID, std::move(payload), arrivalSeconds});
        return actions;
    }
    const bool keyed = header.flags.contains(PacketFlags::keyed);
    ++stats_.audioFramesIn;
    if (keyed)
        ++stats_.audioFramesKeyed;
    // The header admits sequences up to 2^43, so the product fits 64 bits.
    const int64_t position = static_cast<int64_t>(header.sequence) * samplesPerFrame;
    actions.emplace_back(DispatchAction::EnqueueAudio{session.username, session.sessionID, std::move(payload), position,
                                                      arrivalSeconds, keyed});
    return actions;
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
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) {
        ++stats_.unknownSessionDrops;
        return nullptr;
    }
    LiveSession& live = found->second;
    if (live.address != from) {
        // The packet opened with the session's keys, so the console keeps its
        // session from its new address without a new login.
        limits_.releaseHost(live.address);
        live.address = std::string(from);
        limits_.retainHost(live.address);
        ++stats_.roams;
    }
    live.lastSeen = arrivalSeconds;
    return &live;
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
