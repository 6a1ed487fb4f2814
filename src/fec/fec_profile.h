#pragma once

namespace rudodivo {

// The named (k, m) pairs of group FEC: k packets per group, m parity packets.
struct FECProfile {
    struct Shape {
        int k;
        int m;
    };

    static constexpr Shape voice{4, 3};
    static constexpr Shape voiceDownlink{8, 3};
    static constexpr Shape feed{5, 3};

    FECProfile() = delete;
};

}  // namespace rudodivo
