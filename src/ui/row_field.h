#pragma once

// The editable text cell of a table row: a DesignTextField in a 22 px high
// rounded well of the opaque inset colour, with a one-pixel border that
// turns to the accent while the field has the keyboard focus. Every
// keystroke goes through the binding at once (no commit step); a page that
// limits the value does so in the setter and the cell shows what it kept.
// Main thread.

#include <optional>

#include "ui/field_well.h"

namespace rudodivo::ui {

// The cell's font: `size` when given, else 12 centred and 12.5 otherwise;
// `weight` when given, else semibold centred and regular otherwise.
struct RowFieldFont {
    double size;
    QFont::Weight weight;
    bool operator==(const RowFieldFont&) const = default;
};
RowFieldFont rowFieldFont(bool centered, std::optional<double> size, std::optional<QFont::Weight> weight);

struct RowFieldOptions {
    QString placeholder;
    std::optional<int> width;  // none: all the width the row offers
    bool centered = false;
    bool monospaced = false;  // the design font's digits are tabular anyway
    bool secure = false;
    std::optional<double> fontSize;
    std::optional<QFont::Weight> fontWeight;
    QColor textColor;  // invalid: Theme::text
};

class RowField : public FieldWell {
    Q_OBJECT
public:
    static constexpr int cellHeight = 22;

    RowField(Binding<QString> text, const RowFieldOptions& options = {}, QWidget* parent = nullptr);

    // A new binding (a re-render of the row); shows its value if it differs.
    void setBinding(Binding<QString> text);
};

}  // namespace rudodivo::ui
