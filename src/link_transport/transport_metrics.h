#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace rudodivo::link {

// Megabits in one metrics tick (1 s, so megabits per second) for one
// endpoint: bytes × 8 / 1,000,000.
struct NativeEndpointMetrics {
    double txMbps = 0;
    double rxMbps = 0;
    double audioTxMbps = 0;
    double audioRxMbps = 0;
    friend bool operator==(const NativeEndpointMetrics&, const NativeEndpointMetrics&) = default;
};

// The same figures for the whole transport, with every endpoint that
// counted bytes in the tick.
struct NativeTransportMetrics : NativeEndpointMetrics {
    std::map<std::string, NativeEndpointMetrics> endpoints;
};

double megabitsOfBytes(size_t bytes) noexcept;

// The transport's byte counters: totals and per endpoint key, for all
// datagrams and for audio, sent and received. Not thread-safe: the
// transport guards it with its receive-state lock.
struct TransportByteCounters {
    size_t txBytes = 0;
    size_t rxBytes = 0;
    size_t audioTxBytes = 0;
    size_t audioRxBytes = 0;
    std::map<std::string, size_t> txBytesByEndpoint;
    std::map<std::string, size_t> rxBytesByEndpoint;
    std::map<std::string, size_t> audioTxBytesByEndpoint;
    std::map<std::string, size_t> audioRxBytesByEndpoint;

    void addTx(const std::string& key, size_t bytes);
    void addRx(const std::string& key, size_t bytes);
    void addAudioTx(const std::string& key, size_t bytes);
    void addAudioRx(const std::string* key, size_t bytes);
    void clearTotals();
    // Drops the endpoint's entries of the four maps (the totals keep its bytes).
    void forgetEndpoint(const std::string& key);

    // Per-endpoint figures of the four maps (a key missing from a map
    // counts 0 there).
    std::map<std::string, NativeEndpointMetrics> endpointMetrics() const;
};

}  // namespace rudodivo::link
