#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/text_key_map.h"

namespace rudodivo {

// Forgets the quarter of a full table's entries (at least one) whose times,
// as `timeOf(value)` gives them, are the oldest: how the dispatcher's bounded
// tables of hosts make room. `onForget(key, value)` sees each entry just
// before it goes. Linear in the table's size, so a table that calls it when
// full spends a constant share per entry it takes in.
template <class Value, class TimeOf, class OnForget>
void forgetOldestQuarter(TextKeyMap<Value>& table, TimeOf timeOf, OnForget onForget)
{
    std::vector<std::pair<double, std::string>> times;
    times.reserve(table.size());
    for (const auto& [key, value] : table)
        times.emplace_back(timeOf(value), key);
    const auto cut = times.begin() + static_cast<std::ptrdiff_t>(std::max<size_t>(1, times.size() / 4));
    std::nth_element(times.begin(), cut, times.end());
    for (auto it = times.begin(); it != cut; ++it) {
        const auto entry = table.find(it->second);
        onForget(entry->first, entry->second);
        table.erase(entry);
    }
}

template <class Value, class TimeOf>
void forgetOldestQuarter(TextKeyMap<Value>& table, TimeOf timeOf)
{
    forgetOldestQuarter(table, timeOf, [](const std::string&, const Value&) {});
}

}  // namespace rudodivo
