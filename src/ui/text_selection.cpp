/*
 * Clamps the start, then the length to what remains, and only then moves the ends off surrogate
 * pairs.
 */
#include "ui/text_selection.h"

#include <algorithm>

namespace rudodivo::ui {

namespace {

bool splitsSurrogatePair(const QString& text, int position)
{
    return position > 0 && position < text.size() && text.at(position - 1).isHighSurrogate() &&
           text.at(position).isLowSurrogate();
}

}  // namespace

TextSelection clampedSelection(TextSelection remembered, const QString& text)
{
    const int n = static_cast<int>(text.size());
    int start = std::clamp(remembered.location, 0, n);
    int end = start + std::clamp(remembered.length, 0, n - start);
    const bool caret = end == start;
    if (splitsSurrogatePair(text, start))
        --start;
    // In a text of one pair, caret 1 moves to 0, while a selection from 1 to 2 grows to 0 to 2.
    if (caret)
        end = start;
    else if (splitsSurrogatePair(text, end))
        ++end;
    return {start, end - start};
}

}  // namespace rudodivo::ui
