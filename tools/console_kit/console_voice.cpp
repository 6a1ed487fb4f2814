#include "console_kit/console_voice.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "packet/packet_type.h"

namespace rudodivo {

namespace {

// Largest Opus packet (RFC 6716).
constexpr int32_t maxPacketBytes = 1275;

FECGroupEncoder groupEncoder(int k, int m)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, k, m);
    if (!encoder)
        throw std::invalid_argument("no group FEC code for these k and m");
    return std::move(*encoder);
}

}  // namespace

ConsoleVoice::ConsoleVoice(int k, int m)
    : encoder_(48000, 1, OpusApplication::voip), fec_(groupEncoder(k, m)), packet_(maxPacketBytes)
{
    encoder_.setBitrate(bitrate);
    encoder_.setSignal(true);
    encoder_.setInbandFEC(true);
    encoder_.setExpectedPacketLossPerc(expectedLossPercent);
    encoder_.setComplexity(complexity);
}

ConsoleVoice::Frame ConsoleVoice::encode(std::span<const float> pcm, bool keyed)
{
    if (pcm.size() != static_cast<size_t>(frameSamples))
        throw std::invalid_argument("a voice frame holds 960 samples");
    const int32_t length = encoder_.encode(pcm.data(), frameSamples, packet_.data(), maxPacketBytes);
    Frame frame;
    frame.number = nextFrame_++;
    frame.opus.assign(packet_.begin(), packet_.begin() + length);
    frame.keyed = keyed;
    for (const FECParityPayload& parity : fec_.absorb(frame.number, frame.opus, keyed))
        frame.parity.push_back(parity.encoded());
    return frame;
}

std::vector<float> ConsoleVoice::tone(double hz, float amplitude, int frames)
{
    std::vector<float> samples(static_cast<size_t>(frames) * frameSamples);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0));
    return samples;
}

}  // namespace rudodivo
