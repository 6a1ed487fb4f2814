#pragma once

// Keeping a caret or selection valid when a field's text is replaced from
// outside. Positions are UTF-16 code units, as QString and QLineEdit count
// them. Any thread.

#include <QString>

namespace rudodivo::ui {

struct TextSelection {
    int location = 0;  // caret, or start of the selection
    int length = 0;    // 0 for a plain caret

    bool operator==(const TextSelection&) const = default;
};

// The remembered selection moved into `text`: the start no later than its
// end, the length no longer than what is left, and neither end inside a
// surrogate pair (a start inside one moves before the pair, an end inside one
// moves after it).
TextSelection clampedSelection(TextSelection remembered, const QString& text);

}  // namespace rudodivo::ui
