#include "console_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <time.h>

#include "console_kit/datagram_arrival.h"
#include "console_kit/socket_address.h"
#include "packet/tlv_field.h"

namespace rudodivo {
namespace {

// How long the probe step waits for its echo.
constexpr std::chrono::milliseconds handshakeWait{1000};
// The engine's intake answers a key exchange at once; this leaves room for
// a loaded machine that sheds the first copy or its probe (twice the five
// one-second tries the console used to make).
constexpr std::chrono::seconds keyExchangePatience{10};
// A login waits for a password derivation on the engine's login queue,
// which takes well over a second on a loaded machine under a sanitizer.
constexpr std::chrono::seconds loginPatience{20};
constexpr auto framePeriod = std::chrono::milliseconds(20);

// Printable ASCII as text, anything else as hex, so that every line is
// valid JSON.
std::string readable(const std::vector<uint8_t>& bytes)
{
    const bool printable =
        std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte >= 0x20 && byte < 0x7F; });
    if (printable)
        return std::string(bytes.begin(), bytes.end());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex = "0x";
    for (uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

// CLOCK_MONOTONIC in nanoseconds: the clock every process of the machine shares.
int64_t monotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string typeName(const ConsolePeer::Reply& reply)
{
    const auto type = reply.type();
    return type ? std::to_string(static_cast<int>(*type)) : "unknown";
}

}  // namespace

ConsoleSession::ConsoleSession(const std::string& host, uint16_t port, Print print)
    : server_(numericSocketAddress(host, port)), print_(std::move(print))
{
    fd_ = socket(server_.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    stampArrivals(fd_);
}

ConsoleSession::~ConsoleSession()
{
    if (fd_ >= 0)
        close(fd_);
}

bool ConsoleSession::sendDatagram(std::span<const uint8_t> datagram)
{
    return sendto(fd_, datagram.data(), datagram.size(), 0, server_.address(), server_.length) ==
           static_cast<ssize_t>(datagram.size());
}

bool ConsoleSession::SignInLink::send(std::span<const uint8_t> datagram)
{
    return session_.sendDatagram(datagram);
}

std::optional<ConsoleLink::Bytes> ConsoleSession::SignInLink::receive(std::chrono::milliseconds patience)
{
    return session_.receiveFromSocket(patience);
}

void ConsoleSession::SignInLink::setAside(Bytes datagram)
{
    // Set aside just after it was received: the last arrival is its own.
    session_.setAside_.push_back({std::move(datagram), session_.lastArrivalNanos_});
}

std::optional<std::vector<uint8_t>> ConsoleSession::receive(std::chrono::milliseconds patience)
{
    if (!setAside_.empty()) {
        SetAside first = std::move(setAside_.front());
        setAside_.pop_front();
        lastArrivalNanos_ = first.arrivalNanos;
        return std::move(first.datagram);
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        auto datagram = receiveFromSocket(patience);
        if (!datagram || !signIn_.isOwnEcho(*datagram))
            return datagram;
        patience = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (patience.count() <= 0)
            return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> ConsoleSession::receiveFromSocket(std::chrono::milliseconds patience)
{
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(patience.count())) <= 0)
        return std::nullopt;
    std::vector<uint8_t> buffer(65536);
    const auto received = receiveStamped(fd_, buffer);
    if (!received)
        return std::nullopt;
    lastArrivalNanos_ = received->arrivalNanos;
    buffer.resize(received->size);
    return buffer;
}

bool ConsoleSession::probe(const std::string& token)
{
    const std::string probe = "KORVEL-PROBE-" + token;
    sendDatagram(std::vector<uint8_t>(probe.begin(), probe.end()));
    const auto echo = receive(handshakeWait);
    const std::string text = echo ? readable(*echo) : "";
    print_({{"step", "probe"}, {"echo", text}});
    return text == "KORVEL-ECHO-" + token;
}

bool ConsoleSession::exchangeKeys(const std::optional<std::string>& enginePublicKey)
{
    const auto reply = signIn_.exchangeKeys(std::chrono::steady_clock::now() + keyExchangePatience);
    if (!reply) {
        print_({{"step", "keyExchange"}, {"error", "no reply"}});
        return false;
    }
    nlohmann::json line{{"step", "keyExchange"}, {"signed", reply->identitySignature.has_value()}};
    bool trusted = true;
    if (enginePublicKey) {
        trusted = peer_.identitySignatureVerifies(*reply, *enginePublicKey);
        line["signatureVerified"] = trusted;
    }
    print_(line);
    return trusted;
}

bool ConsoleSession::login(const std::string& user, const std::string& password)
{
    const auto result = signIn_.login(user, password, std::chrono::steady_clock::now() + loginPatience);
    if (!result) {
        print_({{"step", "login"}, {"user", user}, {"error", "no reply"}});
        return false;
    }
    const bool granted = result->status == MediaDispatcher::LoginStatus::ok;
    print_({{"step", "login"},
            {"user", user},
            {"granted", granted},
            {"status", static_cast<int>(result->status)},
            {"message", result->message},
            {"role", result->role},
            {"sessionID", peer_.sessionID()}});
    return granted;
}

void ConsoleSession::sendUserState(const MediaDispatcher::UserStateParts& parts)
{
    sendDatagram(peer_.userStateDatagram(parts));
}

void ConsoleSession::keepalive()
{
    sendDatagram(peer_.keepaliveDatagram());
}

void ConsoleSession::sendTone(double seconds, double hz, bool keyed)
{
    const int frames = std::max(1, static_cast<int>(std::lround(seconds / 0.02)));
    const auto pcm = ConsoleVoice::tone(hz, 0.25f, frames);
    int64_t firstFrameNanos = 0;
    int64_t lastFrameNanos = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto frame = voice_.encode(
            std::span(pcm).subspan(static_cast<size_t>(i) * ConsoleVoice::frameSamples, ConsoleVoice::frameSamples),
            keyed);
        sendDatagram(peer_.audioDatagram(frame.number, frame.opus, frame.keyed));
        // Noted once the frame is on its way, so time the console spent
        // waiting for the processor before sending is not counted.
        lastFrameNanos = monotonicNanos();
        if (i == 0)
            firstFrameNanos = lastFrameNanos;
        for (const auto& parity : frame.parity)
            sendDatagram(peer_.parityDatagram(parity));
        next += framePeriod;
        // Replies are taken as they come, so a recording notes their
        // arrival to the millisecond.
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            if (const auto datagram = receive(left)) {
                if (const auto reply = peer_.open(*datagram))
                    take(*reply);
            }
        }
    }
    print_({{"step", "tone"},
            {"frames", frames},
            {"hz", hz},
            {"keyed", keyed},
            {"firstFrameNanos", firstFrameNanos},
            {"lastFrameNanos", lastFrameNanos}});
}

void ConsoleSession::receiveFor(double seconds, const std::function<void(const ConsolePeer::Reply&)>& take,
                                const std::function<bool()>& stop)
{
    // How often `stop` is asked while no reply comes.
    constexpr std::chrono::milliseconds stopCheck{100};
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto deadline = now() + std::chrono::milliseconds(std::lround(seconds * 1000));
    // The session's liveness is this console's to keep, however long it
    // only receives.
    auto nextKeepalive = now() + keepalivePeriod;
    while (!(stop && stop())) {
        const auto at = now();
        if (at >= deadline)
            return;
        if (at >= nextKeepalive) {
            keepalive();
            nextKeepalive += keepalivePeriod;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, nextKeepalive) - at);
        if (stop)
            left = std::min(left, stopCheck);
        left = std::max(left, std::chrono::milliseconds(1));
        if (const auto datagram = receive(left)) {
            if (const auto reply = peer_.open(*datagram))
                take(*reply);
        }
    }
}

void ConsoleSession::listen(double seconds)
{
    receiveFor(seconds, [this](const ConsolePeer::Reply& reply) { take(reply); });
}

void ConsoleSession::listenUntil(double seconds, const std::string& path)
{
    receiveFor(
        seconds, [this](const ConsolePeer::Reply& reply) { take(reply); },
        [&path] { return std::filesystem::exists(path); });
}

bool ConsoleSession::record(double seconds, const std::string& path)
{
    recordBegin();
    receiveFor(seconds, [this](const ConsolePeer::Reply& reply) { take(reply); });
    return recordEnd(path);
}

void ConsoleSession::recordBegin()
{
    recording_.emplace();
}

bool ConsoleSession::recordEnd(const std::string& path)
{
    if (!recording_) {
        print_({{"step", "record"}, {"file", path}, {"error", "no recording was begun"}});
        return false;
    }
    const DownlinkRecorder recorder = std::move(*recording_);
    recording_.reset();
    nlohmann::json sequences = nlohmann::json::array();
    nlohmann::json arrivals = nlohmann::json::array();
    nlohmann::json levels = nlohmann::json::array();
    for (const auto& arrival : recorder.arrivals()) {
        sequences.push_back(arrival.sequence);
        arrivals.push_back(arrival.arrivalNanos);
        levels.push_back(arrival.rms);
    }
    nlohmann::json line{{"step", "record"},
                        {"file", path},
                        {"seconds", recorder.seconds()},
                        {"frames", recorder.counts().frames},
                        {"recovered", recorder.counts().recovered},
                        {"concealed", recorder.counts().concealed},
                        {"late", recorder.counts().late},
                        {"undecodable", recorder.counts().undecodable},
                        {"rms", recorder.rmsLevel()},
                        {"sequences", std::move(sequences)},
                        {"arrivalNanos", std::move(arrivals)},
                        {"frameRms", std::move(levels)}};
    try {
        recorder.writeWav(path);
    } catch (const std::exception& error) {
        line["error"] = error.what();
        print_(line);
        return false;
    }
    print_(line);
    return true;
}

void ConsoleSession::take(const ConsolePeer::Reply& reply)
{
    if (recording_ && recording_->accept(reply, lastArrivalNanos_))
        return;
    report(reply);
}

void ConsoleSession::report(const ConsolePeer::Reply& reply)
{
    nlohmann::json line{{"step", "reply"}, {"type", typeName(reply)}, {"bytes", reply.payload.size()}};
    if (const auto error = ConsolePeer::readError(reply.payload); error && reply.type() == PacketType::error)
        line["message"] = readable(std::vector<uint8_t>(error->message.begin(), error->message.end()));
    if (reply.type() == PacketType::userState) {
        nlohmann::json fields = nlohmann::json::array();
        try {
            for (const auto& field : TLVField::decode(reply.payload))
                fields.push_back({{"tag", field.tag}, {"value", readable(field.value)}});
        } catch (const std::exception&) {
            line["malformed"] = true;
        }
        line["fields"] = std::move(fields);
    }
    print_(line);
}

}  // namespace rudodivo
