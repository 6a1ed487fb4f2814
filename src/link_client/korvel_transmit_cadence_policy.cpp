/*
 * Converts a packet's duration into a send bucket, the timer interval of that bucket, and the
 * number of blocks or packets due per tick or second. Frame counts enter through the packet
 * latency, and the rates go through one rounding helper that keeps them at 1 or more.
 */
#include "link_client/korvel_transmit_cadence_policy.h"

#include <algorithm>
#include <cmath>

namespace rudodivo::link::KorvelTransmitCadencePolicy {
namespace {

// Far above any count, far below the overflow of int64_t.
constexpr double countCeiling = 1e15;

}  // namespace

double effectiveLatencyMs(double packetLatencyMs) noexcept
{
    // NaN compares false and so stays NaN, which every caller maps to its
    // largest bucket.
    return packetLatencyMs <= minimumLatencyMs ? minimumLatencyMs : packetLatencyMs;
}

int64_t roundedAtLeast(double value, int64_t floor) noexcept
{
    if (std::isnan(value))
        return floor;
    // Capped before the cast, because converting a double outside the range of int64_t is
    // undefined behaviour.
    return std::max(floor, static_cast<int64_t>(std::round(std::min(value, countCeiling))));
}

double packetLatencyMs(int64_t frameCount, int64_t sampleRate) noexcept
{
    return static_cast<double>(std::max<int64_t>(frameCount, 1)) * 1000.0 /
           static_cast<double>(std::max<int64_t>(sampleRate, 1));
}

KorvelTransmitSendBucketName sendBucket(double packetLatencyMs) noexcept
{
    // Upper edges are inclusive; NaN fails each test and ends in the last bucket.
    if (packetLatencyMs <= lowestLatencyTierMs)
        return KorvelTransmitSendBucketName::send2_5;
    if (packetLatencyMs <= 5)
        return KorvelTransmitSendBucketName::send5;
    if (packetLatencyMs <= 10)
        return KorvelTransmitSendBucketName::send10;
    return KorvelTransmitSendBucketName::send20;
}

KorvelTransmitSendBucketName sendBucket(int64_t frameCount, int64_t sampleRate) noexcept
{
    return sendBucket(packetLatencyMs(frameCount, sampleRate));
}

double timerIntervalMs(KorvelTransmitSendBucketName bucket) noexcept
{
    switch (bucket) {
    case KorvelTransmitSendBucketName::send2_5:
        return 2.5;
    case KorvelTransmitSendBucketName::send5:
        return 5;
    case KorvelTransmitSendBucketName::send10:
        return 10;
    case KorvelTransmitSendBucketName::send20:
        return 20;
    }
    return 20;
}

double timerIntervalMs(double packetLatencyMs) noexcept
{
    return timerIntervalMs(sendBucket(packetLatencyMs));
}

int64_t blocksPerTimerTick(double packetLatencyMs) noexcept
{
    const double latency = effectiveLatencyMs(packetLatencyMs);
    // A 6 ms packet in the 10 ms bucket gives 10 / 6, rounded to 2; the floor of 1 keeps a packet
    // much longer than its interval from giving 0.
    return roundedAtLeast(timerIntervalMs(latency) / latency, 1);
}

int64_t expectedPacketsPerSecond(double packetLatencyMs) noexcept
{
    // Long packets need the floor too: 3000 ms gives a third of a packet a second, which would
    // round to 0.
    return roundedAtLeast(1000.0 / effectiveLatencyMs(packetLatencyMs), 1);
}

}  // namespace rudodivo::link::KorvelTransmitCadencePolicy

namespace rudodivo::link::KorvelOpusPacketCadencePolicy {

int64_t expectedPacketsPerSecond(int64_t activeChannels, double packetLatencyMs) noexcept
{
    // 8 channels at 100 packets a second give 800; a negative channel count gives 0.
    return std::max<int64_t>(activeChannels, 0) *
           KorvelTransmitCadencePolicy::expectedPacketsPerSecond(packetLatencyMs);
}

}  // namespace rudodivo::link::KorvelOpusPacketCadencePolicy
