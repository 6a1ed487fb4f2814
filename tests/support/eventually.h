#pragma once

// Waiting for something another thread (or process) brings about: polls a
// condition until it holds or the patience runs out.

#include <chrono>
#include <thread>

namespace rudodivo::testing {

// Generous bound for anything that crosses threads on a loaded machine.
inline constexpr std::chrono::seconds defaultPatience{10};

// Whether `predicate` held within `patience`, asked every `interval` and once
// more at the end.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds patience = defaultPatience,
                std::chrono::milliseconds interval = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(interval);
    }
    return predicate();
}

}  // namespace rudodivo::testing
