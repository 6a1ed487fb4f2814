// Keys, the send path and the receive path of NativeDirectTransport: real
// datagrams on loopback where a socket is needed, handleIncoming directly
// where only the classification matters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_packet.h"
#include "link/native_latency_probe_message.h"
#include "link_transport/native_direct_transport.h"
#include "loopback_socket.h"
#include "platform/manual_executor.h"
#include "support/eventually.h"
#include "support/heap_in_use.h"
#include "support/link_wires.h"

namespace rudodivo::link {
namespace {

using rudodivo::testing::eventually;
using rudodivo::testing::linkPacket;
using rudodivo::testing::LoopbackSocket;

// Stands for the transport under test: receive tests add it to the accepted destinations, and send
// tests use it as the sender's stream.
constexpr uint32_t ownStream = 9;
constexpr uint32_t peerStream = 3;
const std::string peerKey = "10.0.0.5:4000";

// Builds a key whose bytes all equal `fill`, so two calls give equal keys exactly when their fills
// are equal. Tests can then write "the right key" as 1 and "the wrong key" as 2.
LinkKey keyFilledWith(uint8_t fill)
{
    LinkKey key;
    for (size_t i = 0; i < LinkKey::size(); ++i) {
        key.data()[i] = fill;
    }
    return key;
}

// Builds a 48 kHz packet, filling in samples only for raw PCM and the voice codec; Opus packets
// get none. An unset `frameCount` is passed on unset, and the sample count then runs from
// `frameOffset` to the end of the frame.
NativeAudioPacket audioPacket(uint32_t stream, Codec codec, int channels, int channelOffset = 0, uint32_t sequence = 0,
                              uint16_t frames = 48, long long frameOffset = 0, std::optional<long long> frameCount = {})
{
    // Static, so the spans handed to packets point at storage that outlives them. The size covers
    // 128 channels of 960 frames; a request beyond that would break the precondition of
    // span::first.
    static const std::vector<float> samples(128 * 960, 0.25f);
    NativeAudioPacketInit init;
    init.streamID = stream;
    init.sequenceNumber = sequence;
    init.codec = codec;
    init.sampleRate = 48000;
    init.frameCount = frames;
    init.frameOffset = frameOffset;
    init.payloadFrameCount = frameCount;
    init.channelOffset = channelOffset;
    init.payloadChannelCount = channels;
    if (isRawPCM(codec) || codec == Codec::voice) {
        // Samples are channels times payload frames: 2 channels with 960 frames, offset 480 and
        // count 480 give 960 samples, while 1 channel with the defaults gives 48.
        init.audioSamples = std::span<const float>(samples).first(
            static_cast<size_t>(channels) * static_cast<size_t>(frameCount.value_or(frames - frameOffset)));
    }
    return NativeAudioPacket(init);
}

// Takes the header's source from the packet itself, so header and payload agree on the stream. A
// test that wants them to differ has to call linkPacket directly. The default rate likewise
// matches the 48000 that audioPacket sets.
std::vector<uint8_t> audioWire(const NativeAudioPacket& audio, uint32_t destination, uint8_t status = 0,
                               uint32_t sampleRate = 48000)
{
    return linkPacket(KorvelPacketType::audio, audio.streamID(), destination, audio.encode(), status, sampleRate);
}

// Addressed to destination 0, which is enough for control: tests see it delivered without having
// accepted any destination. Passing a profile is how a test plays the peer's half of the FEC
// agreement.
std::vector<uint8_t> controlWire(uint32_t stream, std::optional<KorvelFECProfile> profile, int channels = 0)
{
    NativeControlMessage message;
    message.streamID = stream;
    message.sampleRate = 48000;
    message.fecProfile = profile;
    message.transmitChannelCount = channels;
    return linkPacket(KorvelPacketType::control, stream, 0, message.encode());
}

// What a transport delivered and reported.
struct Delivered {
    // Held by add while a callback appends, so callbacks arriving on different threads cannot
    // corrupt a list.
    std::mutex mutex;
    std::vector<std::string> statuses;
    // Kept in arrival order with repeats. Tests that feed the same wire twice therefore compare it
    // as a set.
    std::vector<uint32_t> audioSequences;
    // Holds the endpoint key each control message came with, not its content; "(none)" stands for
    // a message without a key.
    std::vector<std::string> controls;
    std::vector<std::string> decryptFailures;
    std::vector<std::string> retries;
    std::vector<std::pair<uint32_t, double>> probeResponses;

    // The callbacks capture `this`, so the object has to stay at its address once attached. The
    // mutex member already rules out copying and moving it.
    void attach(NativeDirectTransport& transport)
    {
        transport.onStatus = [this](const std::string& line) { add(statuses, line); };
        transport.onPacketWithEndpoint = [this](const NativeAudioPacket& packet, const std::optional<std::string>&) {
            add(audioSequences, packet.sequenceNumber());
        };
        transport.onControlMessageWithEndpoint = [this](const NativeControlMessage&,
                                                        const std::optional<std::string>& key) {
            add(controls, key.value_or("(none)"));
        };
        transport.onDecryptFailure = [this](const std::string& key) { add(decryptFailures, key); };
        transport.onHandshakeRetryNeeded = [this](const std::string& key) { add(retries, key); };
        transport.onLatencyProbeResponse = [this](uint32_t source, double sent) {
            add(probeResponses, std::make_pair(source, sent));
        };
    }
    // T is deduced from both arguments, so the value must have exactly the list's element type; a
    // string literal passed directly would not compile.
    template <class T>
    void add(std::vector<T>& list, T value)
    {
        std::lock_guard<std::mutex> guard(mutex);
        list.push_back(std::move(value));
    }
    template <class T>
    size_t count(const std::vector<T>& list)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return list.size();
    }
};

// Declaration order matters: the clock comes first because the executor refers to it, and the
// transport is built from both. Timers and transport therefore see the same manual time, which
// moves only when a test sets it.
struct Fixture {
    // Encryption follows the machine by default, so tests that need no keys run anywhere. Passing
    // false gives the behaviour without AES even on hardware that has it.
    explicit Fixture(bool encryption = hardwareAESAvailable()) : transport(clock, &timers, encryption)
    {
        delivered.attach(transport);
    }
    ManualClock clock;
    ManualExecutor timers{clock};
    NativeDirectTransport transport;
    Delivered delivered;
};

// Plays the remote sender by sealing with any chosen key, independently of the keys the transport
// holds. The result is dereferenced directly, so callers run REQUIRE_AES first.
std::vector<uint8_t> sealedFor(const std::vector<uint8_t>& plaintext, const LinkKey& key)
{
    return *NativeSecureFrame(true).seal(plaintext, key);
}

// Has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a helper
// function it would leave the helper and let the test body carry on.
#define REQUIRE_AES()                                                                                                  \
    if (!hardwareAESAvailable()) {                                                                                     \
        GTEST_SKIP() << "no hardware AES: nothing is sealed or opened";                                                \
    }

// The report comes with the fifth failure in a row. Six bad frames show that the sixth adds no
// second report, and one good frame in between lets five further failures report again.
TEST(TransportKeysTest, FiveUndecryptableFramesGiveOneReportAndAGoodFrameStartsTheCountAgain)
{
    REQUIRE_AES();
    Fixture f;
    f.transport.installEncryptionKey("10.0.0.5", 4000, keyFilledWith(1));
    f.transport.updateAcceptedDestinationStreamIDs({ownStream});
    // Waits until the key and the accepted stream are in place, because handleIncoming is called
    // directly from the test and would otherwise race with those updates.
    f.transport.waitForQueue();
    // The plaintext is a valid audio wire for an accepted stream, so the key is the only reason
    // for it to be refused.
    const auto wrong = sealedFor(audioWire(audioPacket(peerStream, Codec::pcm, 1), ownStream), keyFilledWith(2));
    for (int i = 0; i < 6; ++i) {
        f.transport.handleIncoming(wrong, peerKey);
    }
    EXPECT_EQ(f.delivered.decryptFailures, (std::vector<std::string>{peerKey}));
    // Sequence 77 tells this packet apart from the ones inside the undecryptable frames, which
    // have sequence 0; seeing 77 alone proves that none of those got through.
    const auto right = sealedFor(audioWire(audioPacket(peerStream, Codec::pcm, 1, 0, 77), ownStream), keyFilledWith(1));
    f.transport.handleIncoming(right, peerKey);
    EXPECT_EQ(f.delivered.audioSequences, (std::vector<uint32_t>{77}));
    for (int i = 0; i < 5; ++i) {
        f.transport.handleIncoming(wrong, peerKey);
    }
    EXPECT_EQ(f.delivered.decryptFailures.size(), 2u);
    // A short frame with the marker counts as a failure too; nothing at all
    // from an endpoint without keys.
    f.transport.handleIncoming(std::vector<uint8_t>(20, 0xE5), "10.0.0.6:4000");
    EXPECT_EQ(f.delivered.decryptFailures.size(), 2u);
}

// Works one step below the limit of five: four failures stay silent, so whether the next frame
// reports shows if an install kept the count or cleared it.
TEST(TransportKeysTest, AnIdenticalInstallKeepsTheFailureCountAndAReorderedOneResetsIt)
{
    REQUIRE_AES();
    Fixture f;
    // Control rather than audio, since this test accepts no destination stream and a frame that
    // does open must still be delivered at the end.
    const auto wrong = sealedFor(controlWire(peerStream, std::nullopt), keyFilledWith(9));
    const auto failFour = [&] {
        for (int i = 0; i < 4; ++i) {
            f.transport.handleIncoming(wrong, peerKey);
        }
    };
    f.transport.installEncryptionKeys("10.0.0.5", 4000, keyFilledWith(1), {keyFilledWith(1), keyFilledWith(2)});
    f.transport.waitForQueue();
    failFour();
    f.transport.installEncryptionKeys("10.0.0.5", 4000, keyFilledWith(1), {keyFilledWith(1), keyFilledWith(2)});
    f.transport.waitForQueue();
    f.transport.handleIncoming(wrong, peerKey);
    EXPECT_EQ(f.delivered.decryptFailures.size(), 1u);  // the fifth in a row

    failFour();
    // The same two accept keys in the other order count as a new list. The four failures that
    // follow start from zero and stay short of five, so the number of reports remains 1.
    f.transport.installEncryptionKeys("10.0.0.5", 4000, keyFilledWith(1), {keyFilledWith(2), keyFilledWith(1)});
    f.transport.waitForQueue();
    failFour();
    EXPECT_EQ(f.delivered.decryptFailures.size(), 1u);
    // The second accept key opens; the mapped spelling names the same endpoint.
    f.transport.installEncryptionKeys("::ffff:10.0.0.5", 4000, std::nullopt, {keyFilledWith(3), keyFilledWith(4)});
    f.transport.waitForQueue();
    f.transport.handleIncoming(sealedFor(controlWire(peerStream, std::nullopt), keyFilledWith(4)), peerKey);
    EXPECT_EQ(f.delivered.controls, (std::vector<std::string>{peerKey}));
}

// Forces encryption off, so it needs no REQUIRE_AES and gives the same result on every machine.
// Refusals are not merged: two identical installs with a send key give two lines, and the third
// install, which has only an accept key, gives none.
TEST(TransportKeysTest, WithoutHardwareAESEveryRefusedSendKeyIsReportedAndAcceptKeysAloneAreKept)
{
    Fixture f(false);
    f.transport.installEncryptionKey("10.0.0.5", 4000, keyFilledWith(1));
    f.transport.installEncryptionKey("10.0.0.5", 4000, keyFilledWith(1));
    f.transport.installEncryptionKeys("10.0.0.5", 4000, std::nullopt, {keyFilledWith(1)});
    f.transport.waitForQueue();
    const std::string refused = "AES-256-GCM encryption unavailable: AES hardware support not detected";
    EXPECT_EQ(f.delivered.statuses, (std::vector<std::string>{refused, refused}));
    // The accept key is stored: plaintext audio from the endpoint is dropped,
    // plaintext control still passes.
    f.transport.updateAcceptedDestinationStreamIDs({ownStream});
    f.transport.waitForQueue();
    f.transport.handleIncoming(audioWire(audioPacket(peerStream, Codec::pcm, 1), ownStream), peerKey);
    f.transport.handleIncoming(controlWire(peerStream, std::nullopt), peerKey);
    EXPECT_TRUE(f.delivered.audioSequences.empty());
    EXPECT_EQ(f.delivered.controls.size(), 1u);
}

// Each case changes one property of a wire that is otherwise accepted, so the result can be put
// down to that property. The exact comparison of statuses at the end also shows that the refusals
// for destination or source report nothing.
TEST(TransportReceiveTest, AudioNeedsAnAcceptedDestinationAndItsOwnSourceAndRate)
{
    Fixture f;
    // Tells whether this one wire was delivered by comparing the list's length before and after.
    // That works because handleIncoming runs the packet callback before it returns.
    const auto deliver = [&](const std::vector<uint8_t>& wire) {
        const size_t before = f.delivered.audioSequences.size();
        f.transport.handleIncoming(wire, peerKey);
        return f.delivered.audioSequences.size() > before;
    };
    const auto audio = audioPacket(peerStream, Codec::pcm, 1, 0, 5);
    EXPECT_FALSE(deliver(audioWire(audio, ownStream)));  // nothing accepted yet
    // Listing 0 does not open destination 0: the wire sent to it below is still refused.
    f.transport.updateAcceptedDestinationStreamIDs({0, ownStream});
    f.transport.waitForQueue();
    EXPECT_TRUE(deliver(audioWire(audio, ownStream)));
    EXPECT_FALSE(deliver(audioWire(audio, 0)));
    EXPECT_FALSE(deliver(audioWire(audio, 8)));
    // The header claims source 4 while the packet inside says stream 3, and the disagreement alone
    // gets it dropped.
    EXPECT_FALSE(deliver(linkPacket(KorvelPacketType::audio, 4, ownStream, audio.encode(), 0, 48000)));
    // A header rate of 0 passes, whereas a nonzero rate must equal the packet's own 48000. The
    // 44100 wire is sent twice to show that the mismatch is reported once for the stream.
    EXPECT_TRUE(deliver(audioWire(audio, ownStream, 0, 0)));
    EXPECT_FALSE(deliver(audioWire(audio, ownStream, 0, 44100)));
    EXPECT_FALSE(deliver(audioWire(audio, ownStream, 0, 44100)));
    EXPECT_EQ(f.delivered.statuses,
              (std::vector<std::string>{"Native UDP dropped audio packet: sample rate header mismatch from stream 3"}));
}

// Three datagrams give two lines: the second audio wire is silent because its stream and type were
// already reported, while control from the same stream is a new type. The text does not name the
// type, so both lines read the same.
TEST(TransportReceiveTest, TheEditionBitDropsEachStreamAndTypeWithOneLine)
{
    Fixture f;
    f.transport.updateAcceptedDestinationStreamIDs({ownStream});
    f.transport.waitForQueue();
    const uint8_t quenta = KorvelPacketStatus::quenta;
    const auto audio = audioWire(audioPacket(7, Codec::pcm, 1), ownStream, quenta);
    f.transport.handleIncoming(audio, peerKey);
    f.transport.handleIncoming(audio, peerKey);
    f.transport.handleIncoming(linkPacket(KorvelPacketType::control, 7, 0, {2}, quenta), peerKey);
    const std::string line =
        "Native UDP dropped Quenta packet from stream 7: Quenta audio/control policy is not enabled in this build";
    EXPECT_EQ(f.delivered.statuses, (std::vector<std::string>{line, line}));
    EXPECT_TRUE(f.delivered.audioSequences.empty());
}

// The token comes back exactly as sent, with its case kept, and it may be longer than eight
// digits. Seven digits, a non-hex character or an empty token give nullopt.
TEST(TransportReceiveTest, PortCheckProbesNeedEightHexDigits)
{
    const auto parse = [](const std::string& text) {
        return NativeDirectTransport::parsePortCheckProbe(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(parse("KORVEL-PROBE-0123abcd"), "0123abcd");
    EXPECT_EQ(parse("KORVEL-PROBE-0123ABCD0123"), "0123ABCD0123");
    // Digits are counted as characters, not bytes: two three-byte UTF-8 characters plus six ASCII
    // digits make eight. The literal is split because a hex escape takes in every hex digit after
    // it, so "\x91" followed directly by "23abcd" would be read as one oversized escape.
    EXPECT_EQ(parse("KORVEL-PROBE-\xEF\xBC\x90\xEF\xBC\x91"
                    "23abcd"),
              "\xEF\xBC\x90\xEF\xBC\x91"
              "23abcd");
    EXPECT_EQ(parse("KORVEL-PROBE-0123abc"), std::nullopt);
    EXPECT_EQ(parse("KORVEL-PROBE-0123abcg"), std::nullopt);
    // Eight good digits do not help when the text is not valid UTF-8; the byte 0xFF can never
    // appear in it.
    EXPECT_EQ(parse("KORVEL-PROBE-\xFF"
                    "0123abcd"),
              std::nullopt);
    EXPECT_EQ(parse("KORVEL-PROBE-"), std::nullopt);
}

// Uses a real socket because both answers must return to the address the datagram came from, which
// handleIncoming with a made-up key could not show.
TEST(TransportReceiveTest, AProbeIsEchoedAndALatencyRequestAnsweredOverTheSocket)
{
    Fixture f;
    NativeDirectTransport::StartOptions options;
    options.bindHost = "127.0.0.1";
    f.transport.start(options);
    const uint16_t port = *f.transport.boundPort();
    LoopbackSocket peer;
    ASSERT_TRUE(peer.sendText(port, "KORVEL-PROBE-0123abcd"));
    const auto echo = peer.receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(std::string(echo->begin(), echo->end()), "KORVEL-ECHO-0123abcd");

    NativeLatencyProbeMessage request;
    // 12.5 has an exact binary form, so the timestamp can be compared with EXPECT_EQ after
    // encoding and decoding.
    request.sentTimestamp = 12.5;
    const auto requestPayload = request.encode();
    const auto requestWire = linkPacket(KorvelPacketType::heartbeat, peerStream, ownStream,
                                        std::vector<uint8_t>(requestPayload.begin(), requestPayload.end()));
    ASSERT_TRUE(peer.sendTo(port, requestWire));
    const auto reply = peer.receive();
    ASSERT_TRUE(reply);
    const auto packet = KorvelPacket::decode(*reply);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->packetType, KorvelPacketType::heartbeat);
    // The answer swaps the request's two indexes: 3 to 9 comes back as 9 to 3.
    EXPECT_EQ(packet->sourceIndex, ownStream);
    EXPECT_EQ(packet->destinationIndex, peerStream);
    const auto response = NativeLatencyProbeMessage::decode(packet->payload);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, NativeLatencyProbeMessage::Kind::response);
    EXPECT_EQ(response->sentTimestamp, 12.5);
    // A response goes to the client.
    f.transport.handleIncoming(*reply, peerKey);
    EXPECT_EQ(f.delivered.probeResponses, (std::vector<std::pair<uint32_t, double>>{{ownStream, 12.5}}));
}

// A started transport with a loopback peer it added.
struct SendFixture : Fixture {
    // The sockets are members, so they are already bound when this body asks for their ports.
    // Waiting for the queue makes sure both peers are known before a test sends without naming
    // targets.
    SendFixture()
    {
        NativeDirectTransport::StartOptions options;
        options.bindHost = "127.0.0.1";
        transport.start(options);
        transport.connect("127.0.0.1", peer.port());
        transport.connect("127.0.0.1", second.port());
        transport.waitForQueue();
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If nothing
    // arrives, or it does not decode, the caller gets a default packet and its own comparisons
    // fail instead of dereferencing an empty optional.
    KorvelPacket receivedBy(const LoopbackSocket& socket)
    {
        const auto bytes = socket.receive();
        EXPECT_TRUE(bytes);
        return bytes ? KorvelPacket::decode(*bytes).value_or(KorvelPacket{}) : KorvelPacket{};
    }
    LoopbackSocket peer;
    LoopbackSocket second;
};

// Both messages go to the same keyed peer, so the message type alone decides between plain and
// sealed. Control leaves its profile unset here, yet arrives with the standard one, which the
// transport filled in.
TEST(TransportSendTest, ControlGoesPlainToAKeyedPeerWithTheLocalProfileAndLevelsGoSealed)
{
    REQUIRE_AES();
    SendFixture f;
    f.transport.installEncryptionKey("127.0.0.1", f.peer.port(), keyFilledWith(1));
    NativeControlMessage control;
    control.streamID = ownStream;
    control.sampleRate = 48000;
    f.transport.send(control, std::set<std::string>{f.peer.key()});
    const auto plain = f.peer.receive();
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->begin() + 4), "KVR1");
    const auto message = NativeControlMessage::decode(KorvelPacket::decode(*plain)->payload);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fecProfile, KorvelFECProfile::standard());

    NativeLevelMessage levels;
    levels.streamID = ownStream;
    // A single nonzero level is enough for the audioPresent bit checked at the end.
    levels.levels[3] = 0.5f;
    f.transport.send(levels, std::set<std::string>{f.peer.key()});
    const auto sealed = f.peer.receive();
    ASSERT_TRUE(sealed);
    // 0xE5 is the marker byte of a sealed frame, where a plain packet starts with "KVR1".
    EXPECT_EQ((*sealed)[0], 0xE5);
    const auto opened = NativeSecureFrame(true).open(*sealed, keyFilledWith(1));
    ASSERT_TRUE(opened);
    const auto level = KorvelPacket::decode(*opened);
    EXPECT_EQ(level->packetType, KorvelPacketType::level);
    EXPECT_TRUE(level->status.contains(KorvelPacketStatus::audioPresent));
}

// A destination ID belongs to one peer, so it can be used only when a send has exactly one target.
// With two targets, or after the ID is set to 0, the destination falls back to the sender's own
// stream.
TEST(TransportSendTest, OneTargetCarriesItsDestinationIDAndTwoCarryTheOwnStream)
{
    SendFixture f;
    f.transport.installDestinationStreamID("127.0.0.1", f.peer.port(), 44);
    NativeNACKMessage nack;
    nack.streamID = ownStream;
    f.transport.sendNACK(nack, std::set<std::string>{f.peer.key()});
    EXPECT_EQ(f.receivedBy(f.peer).destinationIndex, 44u);
    f.transport.sendNACK(nack);  // both added peers
    EXPECT_EQ(f.receivedBy(f.peer).destinationIndex, ownStream);
    EXPECT_EQ(f.receivedBy(f.second).destinationIndex, ownStream);
    f.transport.installDestinationStreamID("127.0.0.1", f.peer.port(), 0);
    f.transport.sendNACK(nack, std::set<std::string>{f.peer.key()});
    EXPECT_EQ(f.receivedBy(f.peer).destinationIndex, ownStream);
}

TEST(TransportSendTest, AudioStatusBitsAndChannelFollowThePacket)
{
    SendFixture f;
    const std::set<std::string> to{f.peer.key()};
    struct Case {
        NativeAudioPacket packet;
        uint8_t status;
        uint16_t channel;
    };
    // partial marks a packet that lacks some channels or frames of the whole, and partialEnd joins
    // it when the payload reaches the last frame. Offset 480 plus 480 of 960 frames sets both,
    // while offset 0 plus 480 sets partial alone.
    const uint8_t partialBoth = KorvelPacketStatus::partial | KorvelPacketStatus::partialEnd;
    const uint8_t present = KorvelPacketStatus::audioPresent;
    // Filled in by hand because audioPacket cannot set fecMode. It has all 128 channels, which
    // keeps the partial bits off, and no samples, so audioPresent is absent and fec is the only
    // bit expected.
    NativeAudioPacketInit fecVoice;
    fecVoice.streamID = ownStream;
    fecVoice.codec = Codec::opus;
    fecVoice.sampleRate = 48000;
    fecVoice.frameCount = 960;
    fecVoice.payloadChannelCount = 128;
    fecVoice.fecMode = true;
    fecVoice.voiceMode = false;
    std::vector<Case> cases = {
        {audioPacket(ownStream, Codec::pcm, 2, 4), uint8_t(present | partialBoth), 4},
        {audioPacket(ownStream, Codec::pcm, 128, 0), present, 0},
        {audioPacket(ownStream, Codec::pcm, 2, 0, 0, 960, 480, 480), uint8_t(present | partialBoth), 0},
        {audioPacket(ownStream, Codec::pcm, 2, 0, 0, 960, 0, 480), uint8_t(present | KorvelPacketStatus::partial), 0},
        {NativeAudioPacket(fecVoice), KorvelPacketStatus::fec, 0},
        {audioPacket(ownStream, Codec::voice, 128, 0), uint8_t(present | KorvelPacketStatus::voice), 0},
    };
    for (const auto& c : cases) {
        f.transport.send(c.packet, to);
        const KorvelPacket received = f.receivedBy(f.peer);
        EXPECT_EQ(received.status.rawValue, c.status);
        EXPECT_EQ(received.channel, c.channel);
        EXPECT_EQ(received.packetType, KorvelPacketType::audio);
    }
}

// Prepared Opus (or PCM) audio of `channels` channels after the peer agreed
// the standard profile and a control message announced `channels`: how
// many parity packets follow 8 wires, and their sequence numbers.
std::vector<uint32_t> paritySequencesAfterEightWires(int channels, Codec codec)
{
    // Parity needs the peer's profile first, so its control message is fed in under the key of the
    // socket that later receives the audio.
    SendFixture f;
    f.transport.handleIncoming(controlWire(peerStream, KorvelFECProfile::standard()), f.peer.key());
    NativeControlMessage control;
    control.streamID = ownStream;
    control.transmitChannelCount = channels;
    const std::set<std::string> to{f.peer.key()};
    f.transport.send(control, to);
    f.transport.waitForQueue();
    // Takes the sender's own control datagram off the socket; left there, it would be counted as
    // the first of the eight audio wires.
    EXPECT_TRUE(f.peer.receive());
    // PCM wires carry one channel each whatever count was announced, so the PCM case still runs
    // with 100 announced channels.
    const int wireChannels = isRawPCM(codec) ? 1 : channels;
    for (uint32_t sequence = 0; sequence < 8; ++sequence) {
        const auto audio = audioPacket(ownStream, codec, wireChannels, 0, sequence, 960);
        f.transport.sendPreparedAudio(audioWire(audio, peerStream), to);
    }
    std::vector<uint32_t> parity;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.receivedBy(f.peer).packetType, KorvelPacketType::audio);
    }
    // Reads until the socket stays quiet, so extra parity packets would show up in the result too.
    // Each carries the sequence number its group starts with, which is 0 for wires 0 to 7.
    while (const auto bytes = f.peer.receive(2)) {
        const auto packet = KorvelPacket::decode(*bytes);
        EXPECT_EQ(packet->packetType, KorvelPacketType::fecParity);
        parity.push_back(packet->sequenceNumber);
    }
    return parity;
}

// The first two cases differ only in channel count and give three and two parity packets. The PCM
// case has the same agreed profile and still gets none, so the codec decides as well.
TEST(TransportSendTest, EveryEighthOpusWireIsFollowedByParityByChannelCount)
{
    EXPECT_EQ(paritySequencesAfterEightWires(2, Codec::opus), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(paritySequencesAfterEightWires(100, Codec::opus), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(paritySequencesAfterEightWires(100, Codec::pcm).empty());
}

// The datagrams a sender puts out for `groups` FEC groups of 2-channel Opus
// to destination 7 once the standard profile is agreed and it announced
// `announcedChannels` (0: none): per group 8 wires, then its parity packets
// (3 for 1 to 64 channels, else 2).
std::vector<std::vector<uint8_t>> capturedOpusGroups(int groups, int announcedChannels = 2)
{
    SendFixture sender;
    sender.transport.handleIncoming(controlWire(peerStream, KorvelFECProfile::standard()), sender.peer.key());
    NativeControlMessage control;
    control.streamID = ownStream;
    control.transmitChannelCount = announcedChannels;
    const std::set<std::string> to{sender.peer.key()};
    sender.transport.send(control, to);
    sender.transport.waitForQueue();
    EXPECT_TRUE(sender.peer.receive());
    // Sequence numbers run on across groups, so group g holds 8g to 8g + 7; later tests use this
    // to work out which sequence a lost datagram carried.
    for (uint32_t sequence = 0; sequence < 8u * static_cast<uint32_t>(groups); ++sequence) {
        sender.transport.sendPreparedAudio(audioWire(audioPacket(ownStream, Codec::opus, 2, 0, sequence, 960), 7), to);
    }
    const int parity = announcedChannels >= 1 && announcedChannels <= 64 ? 3 : 2;
    std::vector<std::vector<uint8_t>> wires;
    // One group at 2 channels is 11 datagrams, and three groups at 100 channels are 30. The loop
    // stops at the first missing one, so a broken sender costs one wait and not one for every
    // datagram still expected.
    for (int i = 0; i < (8 + parity) * groups; ++i) {
        const auto bytes = sender.peer.receive();
        EXPECT_TRUE(bytes) << "datagram " << i;
        if (!bytes) {
            break;
        }
        wires.push_back(*bytes);
    }
    return wires;
}

// Both receivers see the same nine datagrams; the control message is the only difference. Indexes
// 2 and 5 lie within the eight audio wires, so all three parity packets arrive.
TEST(TransportReceiveTest, ParityBeforeAnAgreedProfileIsDroppedAndAfterItRebuildsALostWire)
{
    const auto wires = capturedOpusGroups(1);
    ASSERT_EQ(wires.size(), 11u);

    Fixture receiver;
    receiver.transport.updateAcceptedDestinationStreamIDs({7});
    receiver.transport.waitForQueue();
    for (size_t i = 0; i < wires.size(); ++i) {
        if (i != 2 && i != 5) {
            receiver.transport.handleIncoming(wires[i], peerKey);  // two wires lost; no profile yet
        }
    }
    EXPECT_EQ(receiver.delivered.audioSequences.size(), 6u);

    Fixture agreed;
    agreed.transport.updateAcceptedDestinationStreamIDs({7});
    agreed.transport.waitForQueue();
    // This control message names stream 3 while the captured wires come from stream 9; what they
    // share is the endpoint key, so both must be fed in under the same one.
    agreed.transport.handleIncoming(controlWire(peerStream, KorvelFECProfile::standard()), peerKey);
    for (size_t i = 0; i < wires.size(); ++i) {
        if (i != 2 && i != 5) {
            agreed.transport.handleIncoming(wires[i], peerKey);
        }
    }
    // The rebuild waits out the reorder grace; the next datagram after it
    // brings the lost wires.
    agreed.clock.set(std::chrono::milliseconds(10));
    agreed.transport.handleIncoming(wires[0], peerKey);
    const auto& delivered = agreed.delivered.audioSequences;
    // Compared as a set because wire 0 was fed in twice and rebuilt packets arrive after later
    // ones.
    EXPECT_EQ(std::set<uint32_t>(delivered.begin(), delivered.end()), (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Two wires lost from every group: rebuilt from 3 parity packets for a
// narrow stream, and from the 2 the sender gives a stream that announced no
// channel count or more than 64 channels.
TEST(TransportReceiveTest, EveryLostWireIsRebuiltWhateverChannelCountWasAnnounced)
{
    constexpr int groups = 3;
    for (const int announced : {0, 2, 100}) {
        const auto wires = capturedOpusGroups(groups, announced);
        // Taken from what was really captured: 33 / 3 is 11 datagrams with three parity packets,
        // and 30 / 3 is 10 with two.
        const size_t perGroup = wires.size() / groups;
        ASSERT_EQ(perGroup, announced == 2 ? 11u : 10u) << announced << " channels";
        Fixture receiver;
        receiver.transport.updateAcceptedDestinationStreamIDs({7});
        receiver.transport.waitForQueue();
        receiver.transport.handleIncoming(controlWire(peerStream, KorvelFECProfile::standard()), peerKey);
        for (size_t i = 0; i < wires.size(); ++i) {
            // Places 1 and 6 are audio in either layout, since parity starts at place 8. With two
            // parity packets this is the largest loss that can still be made good.
            const size_t inGroup = i % perGroup;
            if (inGroup != 1 && inGroup != 6) {
                receiver.transport.handleIncoming(wires[i], peerKey);
            }
        }
        receiver.clock.set(std::chrono::seconds(1));  // past the last group's reorder grace
        receiver.transport.handleIncoming(wires[0], peerKey);
        const auto& delivered = receiver.delivered.audioSequences;
        EXPECT_EQ(std::set<uint32_t>(delivered.begin(), delivered.end()).size(), 8u * groups)
            << announced << " channels";
    }
}

// Writes a little-endian stream ID into a wire at `offset`.
void putStreamID(std::vector<uint8_t>& wire, size_t offset, uint32_t stream)
{
    // The lowest byte goes first: stream 2,001 is 0x7D1 and is written as D1 07 00 00.
    for (size_t i = 0; i < 4; ++i) {
        wire[offset + i] = static_cast<uint8_t>(stream >> (8 * i));
    }
}

// Peers choose stream IDs and source indexes freely: audio from 200,000
// streams, edition-gated control from 200,000 sources and malformed NACKs
// from 200,000 more leave the transport's tables at their caps (1,024
// followed streams, 256 keys of each status kind), within 1 MiB of heap
// (more than 50 MB before the caps), with what they forgot counted and
// 512 status lines in all.
TEST(TransportReceiveTest, TwoHundredThousandStreamsLeaveTheHeapWithinABound)
{
    // Built without Fixture because Delivered stores every sequence and status line, and its
    // growing lists would be counted in the heap figure. Plain counters take their place.
    ManualClock clock;
    ManualExecutor timers{clock};
    NativeDirectTransport transport(clock, &timers);
    std::atomic<size_t> lines{0};
    std::atomic<size_t> endpointChanges{0};
    transport.onStatus = [&lines](const std::string&) { ++lines; };
    transport.onAudioEndpointChangedForStream = [&endpointChanges](uint32_t, const std::string&) { ++endpointChanges; };
    transport.onNACKMessage = [](const NativeNACKMessage&, const std::optional<std::string>&) {};
    transport.updateAcceptedDestinationStreamIDs({ownStream});
    transport.waitForQueue();
    auto audio = audioWire(audioPacket(1, Codec::pcm16, 1, 0, 0, 48), ownStream);
    auto gated = linkPacket(KorvelPacketType::control, 1, 0, {2}, KorvelPacketStatus::quenta);
    auto nack = linkPacket(KorvelPacketType::nack, 1, ownStream, {1, 2, 3});
    constexpr size_t sourceIndexOffset = 16;
    // The audio stream sits inside the payload and must be rewritten together with the header's
    // source, because audio whose two stream IDs differ is dropped and would never reach the table
    // of followed streams.
    constexpr size_t audioStreamOffset = 36 + 4;
    // Patches three ready-made wires in place, so the loop does not encode 200,000 packets of each
    // kind.
    const auto sendFrom = [&](uint32_t first, uint32_t count) {
        for (uint32_t stream = first; stream < first + count; ++stream) {
            putStreamID(audio, sourceIndexOffset, stream);
            putStreamID(audio, audioStreamOffset, stream);
            putStreamID(gated, sourceIndexOffset, stream);
            putStreamID(nack, sourceIndexOffset, stream);
            transport.handleIncoming(audio, peerKey);
            transport.handleIncoming(gated, peerKey);
            transport.handleIncoming(nack, peerKey);
        }
    };
    sendFrom(1, 2'000);  // every table at its cap
    // Measured only after 2,000 streams, more than either cap, so the tables' own first growth is
    // left out and the difference shows what further streams cost.
    const size_t before = rudodivo::testing::heapBytesInUse();
    sendFrom(2'001, 200'000);
    // Subtracted as signed numbers because the heap may also shrink, which would wrap around in
    // size_t.
    const auto grown = static_cast<long long>(rudodivo::testing::heapBytesInUse()) - static_cast<long long>(before);
    std::printf("200,000 more streams of each kind: heap %+lld bytes\n", grown);
    EXPECT_LT(grown, 1 << 20);
    // Every new stream reports its endpoint, including those beyond the cap: 2,000 from the first
    // round plus 200,000 from the second.
    EXPECT_EQ(endpointChanges.load(), 202'000u);
    // Gated control and malformed NACKs each report for 256 keys and then fall silent, which gives
    // 512.
    EXPECT_EQ(lines.load(), 512u);
    // Followed streams lose 202,000 - 1,024 = 200,976 entries, and the two status kinds together
    // lose 2 * 201,744 = 403,488. The other two counters must stay at 0.
    EXPECT_EQ(transport.peerTableDrops(),
              (NativeDirectTransport::PeerTableDrops{0, 202'000 - 1'024, 0, 2 * (202'000 - 256)}));
}

// Retries happen only in tickHandshakeRetry and are timed by the manual clock, so the test
// controls both when a tick comes and how much time has passed.
TEST(TransportKeysTest, AConfirmedPeerIsNotRetriedAndARehandshakeStartsTheBackOffAgain)
{
    Fixture f;
    f.transport.connect("10.0.0.5", 4000);
    f.transport.waitForQueue();
    f.transport.tickHandshakeRetry();
    EXPECT_EQ(f.delivered.retries.size(), 1u);
    f.transport.markHandshakeConfirmed("10.0.0.5", 4000);
    f.transport.waitForQueue();
    EXPECT_EQ(f.transport.aggregatedRoute(), BridgeRoute::direct);
    // Forty seconds of ticks give any pending retry ample time to come due, so an unchanged count
    // shows that confirmation ended the retries.
    for (int second = 1; second <= 40; ++second) {
        f.clock.set(std::chrono::seconds(second));
        f.transport.tickHandshakeRetry();
    }
    EXPECT_EQ(f.delivered.retries.size(), 1u);
    f.transport.markEndpointForRehandshake(peerKey);
    f.transport.waitForQueue();
    f.transport.tickHandshakeRetry();
    EXPECT_EQ(f.delivered.retries.size(), 2u);
    // Half a second after the retry at 40 s is too early and a full second is enough, so the wait
    // is back at its short first step after the mark.
    f.clock.set(std::chrono::milliseconds(40'500));
    f.transport.tickHandshakeRetry();
    EXPECT_EQ(f.delivered.retries.size(), 2u);
    f.clock.set(std::chrono::seconds(41));
    f.transport.tickHandshakeRetry();
    EXPECT_EQ(f.delivered.retries.size(), 3u);
    // A mark for an unknown endpoint does nothing.
    f.transport.markHandshakeConfirmed("10.0.0.99", 1);
    f.transport.waitForQueue();
    EXPECT_EQ(f.transport.knownEndpointCount(), 1u);
}

}  // namespace
}  // namespace rudodivo::link

namespace rudodivo::link {
namespace {

// Feeds 20 groups through random loss that can hit audio and parity alike, and demands
// completeness only where the loss is within what three parity packets can make good.
TEST(TransportReceiveTest, ThroughALossRelayEveryGroupMissingAtMostThreeDatagramsArrivesWhole)
{
    constexpr int groups = 20;
    const auto wires = capturedOpusGroups(groups);
    ASSERT_EQ(wires.size(), 11u * groups);

    Fixture receiver;
    receiver.transport.updateAcceptedDestinationStreamIDs({7});
    receiver.transport.waitForQueue();
    receiver.transport.handleIncoming(controlWire(peerStream, KorvelFECProfile::standard()), peerKey);
    // The standard fixes the output of mt19937 for a given seed, and the plain remainder avoids
    // distributions, whose results vary between libraries. The same datagrams are dropped on every
    // platform.
    std::mt19937 relay(7);  // drops one datagram in ten
    std::vector<int> lostPerGroup(groups, 0);
    std::set<uint32_t> droppedAudio;
    for (size_t i = 0; i < wires.size(); ++i) {
        const size_t group = i / 11;
        if (relay() % 10 == 0) {
            ++lostPerGroup[group];
            // A lost parity packet counts against its group but has no audio sequence to look for.
            // Datagram 25, for example, is place 3 of group 2 and carries sequence 2 * 8 + 3 = 19.
            if (i % 11 < 8) {
                droppedAudio.insert(static_cast<uint32_t>(group * 8 + i % 11));
            }
            continue;
        }
        // The time follows the datagram's index, so a dropped one still leaves its 10 ms gap, as
        // it would on a real link.
        receiver.clock.set(std::chrono::milliseconds(10 * static_cast<int>(i)));
        receiver.transport.handleIncoming(wires[i], peerKey);
    }
    receiver.clock.set(std::chrono::seconds(10));
    receiver.transport.handleIncoming(wires[0], peerKey);  // after the last group's reorder grace

    const std::set<uint32_t> delivered(receiver.delivered.audioSequences.begin(),
                                       receiver.delivered.audioSequences.end());
    size_t rebuilt = 0;
    for (const uint32_t sequence : droppedAudio) {
        rebuilt += delivered.contains(sequence) ? 1 : 0;
    }
    std::printf("relay dropped %zu audio wires, %zu rebuilt\n", droppedAudio.size(), rebuilt);
    // Guards against an empty test: if the relay dropped no audio, the checks below would pass
    // without any rebuild.
    EXPECT_FALSE(droppedAudio.empty());
    for (int group = 0; group < groups; ++group) {
        // Lost parity uses up the same allowance: two audio wires and one parity packet gone leave
        // two parity packets for two gaps. Beyond three losses nothing is promised, so the group
        // is left out instead of being expected to fail.
        if (lostPerGroup[group] > 3) {
            continue;
        }
        for (uint32_t sequence = 8u * group; sequence < 8u * group + 8; ++sequence) {
            EXPECT_TRUE(delivered.contains(sequence)) << "group " << group << " sequence " << sequence;
        }
    }
}

}  // namespace
}  // namespace rudodivo::link
