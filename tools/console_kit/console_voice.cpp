/*
 * Turns PCM blocks, or Opus packets encoded elsewhere, into numbered frames with the parity
 * payloads they complete. encode() adds only the Opus step and hands its packet to frameOf(), so
 * both paths share one frame counter and one FEC encoder. Both advance with each frame, so calls
 * must follow sending order.
 */
#include "console_kit/console_voice.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "packet/packet_type.h"

namespace rudodivo {

namespace {

FECGroupEncoder groupEncoder(int k, int m)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, k, m);
    if (!encoder)
        throw std::invalid_argument("no group FEC code for these k and m");
    return std::move(*encoder);
}

}  // namespace

ConsoleVoice::ConsoleVoice(int k, int m) : encoder_(makeEncoder()), fec_(groupEncoder(k, m)), packet_(maxPacketBytes) {}

OpusEncoder ConsoleVoice::makeEncoder()
{
    OpusEncoder encoder(48000, 1, OpusApplication::voip);
    encoder.setBitrate(bitrate);
    encoder.setSignal(true);
    encoder.setInbandFEC(true);
    encoder.setExpectedPacketLossPerc(expectedLossPercent);
    encoder.setComplexity(complexity);
    return encoder;
}

ConsoleVoice::Frame ConsoleVoice::encode(std::span<const float> pcm, bool keyed)
{
    // The encoder reads 960 floats through a bare pointer, so a wrong size must be refused first;
    // the refusal uses up no frame number.
    if (pcm.size() != static_cast<size_t>(frameSamples))
        throw std::invalid_argument("a voice frame holds 960 samples");
    const int32_t length = encoder_.encode(pcm.data(), frameSamples, packet_.data(), maxPacketBytes);
    return frameOf(std::span<const uint8_t>(packet_.data(), static_cast<size_t>(length)), keyed);
}

ConsoleVoice::Frame ConsoleVoice::frameOf(std::span<const uint8_t> opus, bool keyed)
{
    Frame frame;
    frame.number = nextFrame_++;
    frame.opus.assign(opus.begin(), opus.end());
    frame.keyed = keyed;
    for (const FECParityPayload& parity : fec_.absorb(frame.number, frame.opus, keyed))
        frame.parity.push_back(parity.encoded());
    return frame;
}

std::vector<float> ConsoleVoice::tone(double hz, float amplitude, int frames)
{
    std::vector<float> samples(static_cast<size_t>(frames) * frameSamples);
    // The phase runs on across frame boundaries, so consecutive frames join without a click: at
    // 1000 Hz a period is 48 samples and a frame holds exactly 20.
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0));
    return samples;
}

}  // namespace rudodivo
