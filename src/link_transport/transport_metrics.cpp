/*
 * Counts bytes sent and received, with audio counted separately, both as totals and per endpoint
 * key, and converts the endpoint counts to megabits. Totals and endpoint maps are cleared
 * independently of each other.
 */
#include "link_transport/transport_metrics.h"

namespace rudodivo::link {

namespace {

constexpr double bitsPerByte = 8;
constexpr double bitsPerMegabit = 1'000'000;

}  // namespace

double megabitsOfBytes(size_t bytes) noexcept
{
    // Converting to double first avoids integer overflow and keeps fractions: 250'000 bytes give 2
    // megabits.
    return static_cast<double>(bytes) * bitsPerByte / bitsPerMegabit;
}

void TransportByteCounters::addTx(const std::string& key, size_t bytes)
{
    txBytes += bytes;
    txBytesByEndpoint[key] += bytes;
}

void TransportByteCounters::addRx(const std::string& key, size_t bytes)
{
    rxBytes += bytes;
    rxBytesByEndpoint[key] += bytes;
}

void TransportByteCounters::addAudioTx(const std::string& key, size_t bytes)
{
    // Returning early keeps an endpoint without audio from getting a zero entry in the map.
    if (bytes == 0) {
        return;
    }
    audioTxBytes += bytes;
    audioTxBytesByEndpoint[key] += bytes;
}

void TransportByteCounters::addAudioRx(const std::string* key, size_t bytes)
{
    if (bytes == 0) {
        return;
    }
    audioRxBytes += bytes;
    // Bytes without a key count in the total only, so it can exceed the sum over endpoints.
    if (key != nullptr) {
        audioRxBytesByEndpoint[*key] += bytes;
    }
}

void TransportByteCounters::clearTotals()
{
    txBytes = rxBytes = audioTxBytes = audioRxBytes = 0;
}

void TransportByteCounters::forgetEndpoint(const std::string& key)
{
    txBytesByEndpoint.erase(key);
    rxBytesByEndpoint.erase(key);
    audioTxBytesByEndpoint.erase(key);
    audioRxBytesByEndpoint.erase(key);
}

// An endpoint found in any of the four maps gets one entry, as result[key] creates it on first
// use. No time is divided out here: the figures are megabits per second only if the maps cover one
// second.
std::map<std::string, NativeEndpointMetrics> TransportByteCounters::endpointMetrics() const
{
    std::map<std::string, NativeEndpointMetrics> result;
    for (const auto& [key, bytes] : txBytesByEndpoint) {
        result[key].txMbps = megabitsOfBytes(bytes);
    }
    for (const auto& [key, bytes] : rxBytesByEndpoint) {
        result[key].rxMbps = megabitsOfBytes(bytes);
    }
    for (const auto& [key, bytes] : audioTxBytesByEndpoint) {
        result[key].audioTxMbps = megabitsOfBytes(bytes);
    }
    for (const auto& [key, bytes] : audioRxBytesByEndpoint) {
        result[key].audioRxMbps = megabitsOfBytes(bytes);
    }
    return result;
}

}  // namespace rudodivo::link
