#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace rudodivo::link {

// The case of `cases` whose raw text (found by rawValue overload) is exactly
// `text`; none for any other text. Shared by the link's text-named enums.
template <class Enum, std::size_t count>
std::optional<Enum> enumFromRawValue(std::string_view text, const std::array<Enum, count>& cases) noexcept
{
    for (Enum value : cases) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

}  // namespace rudodivo::link
