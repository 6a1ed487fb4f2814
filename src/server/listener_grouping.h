#pragma once

// Groups the listeners of one tick by identical mix, so each distinct mix is
// encoded once. Listeners with a mix signature are grouped by signature
// alone (equal signatures stand for mixes built from the same inputs and
// gains); listeners without one are grouped by the 64-bit FNV-1a hash of the
// mix's bytes, and only when their samples are exactly equal: a hash
// collision moves on to the next key.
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
    // FNV-1a over the mix bytes, from the mix signatures' basis.
    static constexpr uint64_t hashBasis = 0x14650fb0739d0383ULL;
    static constexpr uint64_t hashPrime = 1099511628211ULL;

    struct Listener {
        // 960 samples, or null when the listener has no mix this tick.
        const float* mix = nullptr;
        bool hasSignature = false;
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

    static uint64_t hashMix(const float* mix);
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
