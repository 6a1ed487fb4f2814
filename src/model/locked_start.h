#pragma once

// The locked start: a launch that begins with the interface locked, and the
// PIN that unlocks it. The PIN is a setting (never logged, never written by
// the model); "7391" when nobody set one.
//
// `requested` is asked on every applyLaunchLockArgument() (the setting may
// change while the application runs); main thread.

#include <functional>
#include <string>

namespace rudodivo {

struct LockedStartSettings {
    static constexpr const char* defaultPIN = "7391";

    // Whether this launch starts locked; never when empty.
    std::function<bool()> requested;
    std::string pin = defaultPIN;
};

}  // namespace rudodivo
