#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace rudodivo {

// A hash map keyed by text that is looked up with a string_view, so the hot
// lookups (per datagram by peer address or host, per tick by user name)
// build no string.
struct TextKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using TextKeyMap = std::unordered_map<std::string, Value, TextKeyHash, std::equal_to<>>;

}  // namespace rudodivo
