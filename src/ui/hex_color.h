#pragma once

// Colours written as hexadecimal text, as the channel colour swatches store
// them ("#DD5C5C"). Pure functions, any thread.

#include <QColor>

#include <cstdint>
#include <string_view>

namespace rudodivo::ui {

// The number a colour text stands for: every '#' trimmed from both ends (one
// inside stays and makes the text invalid), then an unsigned 64-bit
// hexadecimal number with an optional leading '+' ('-' only for zero). An
// empty, invalid or too large text is 0.
std::uint64_t hexColorValue(std::string_view text);

// The opaque sRGB colour of the low 24 bits of hexColorValue(text): no
// three-digit shorthand, and an eight-digit text loses its two leading digits.
// Never fails; anything unreadable is black.
QColor colorFromHex(std::string_view text);

}  // namespace rudodivo::ui
