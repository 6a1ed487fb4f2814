#pragma once

// Groups the listeners of one tick by identical mix, so each distinct mix is
// encoded once. Every mix the mix loop makes carries a signature, and
// listeners are grouped by signature alone: equal signatures stand for
// mixes built from the same inputs and gains. Bench telemetry checks that
// promise against the samples.
//
// Thread: the tick thread. After warm-up, group() allocates nothing as long
// as the number of listeners does not grow.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rudodivo {

class ListenerGrouping final {
public:
    static constexpr size_t frameSamples = 960;

    struct Listener {
        // 960 samples, or null when the listener has no mix this tick.
        const float* mix = nullptr;
        // The mix loop's signature of the mix.
        uint64_t signature = 0;
    };
    struct Group {
        const float* mix = nullptr;   // the representative's mix
        size_t representative = 0;    // index into the listeners
        std::vector<size_t> members;  // indices into the listeners, in order
    };

    // When `checkSignatures` is set, a listener joining a signature group
    // has its samples compared with the representative's; each difference
    // is counted in the result (the listener joins the group either way).
    struct Result {
        std::span<const Group> groups;
        int signatureMismatches = 0;
        // The first mismatching listener and its representative, when any.
        size_t firstMismatch = 0;
        size_t firstMismatchRepresentative = 0;
    };
    Result group(std::span<const Listener> listeners, bool checkSignatures);

    static bool sameMix(const float* a, const float* b);

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t group = 0;
        uint32_t stamp = 0;  // occupied when equal to stamp_
    };
    Slot* find(uint64_t key);
    Group& addGroup(uint64_t key, size_t listener, const float* mix);
    void prepareTable(size_t listenerCount);

    std::vector<Slot> table_;
    uint32_t stamp_ = 0;
    std::vector<Group> groups_;
    size_t groupCount_ = 0;
};

}  // namespace rudodivo
