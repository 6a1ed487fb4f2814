#pragma once

// The boxed single-line text entry of the settings cards (server name,
// port): a 24 px high rounded box in the inset-field fill that fills the
// width it is given, around a DesignTextField, with a quiet one-pixel border
// that turns to the accent while the field has the keyboard focus. It looks
// the same when disabled. Main thread.

#include <functional>

#include "ui/field_well.h"

namespace rudodivo::ui {

class FieldBox : public FieldWell {
    Q_OBJECT
public:
    static constexpr int boxHeight = 24;

    // `alignment` is Qt::AlignLeft, AlignHCenter or AlignRight; `monospaced`
    // asks for digits of equal widths (the design font has them anyway).
    FieldBox(const QString& placeholder, Binding<QString> text, Qt::Alignment alignment = Qt::AlignLeft,
             bool isSecure = false, bool monospaced = false, std::function<void()> onCommit = {},
             QWidget* parent = nullptr);

    QSize sizeHint() const override { return {160, boxHeight}; }
};

}  // namespace rudodivo::ui
