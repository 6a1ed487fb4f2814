#pragma once

// The one single-line text field of the admin window: a bare line edit (no
// frame, no background) inside chrome that its owner draws (the field box,
// the table cells). It edits a string binding live: every keystroke is
// written through the binding, the binding is read back at once and its
// value shown, so a setter that filters or cuts the text shows its result
// immediately, with the caret kept where it was as far as the new text
// allows. Return calls the commit callback; gaining and losing the keyboard
// focus call the focus callback. A secure field (dots for characters) is
// chosen at creation and stays so.
//
// Main thread. The field owns copies of its binding and callbacks; the owner
// replaces them (setBinding, setCallbacks) when it re-renders, then calls
// refresh() to show the bound value.

#include <QLineEdit>

#include <functional>

#include "ui/binding.h"

namespace rudodivo::ui {

class DesignTextField : public QLineEdit {
    Q_OBJECT
public:
    DesignTextField(Binding<QString> text, bool secure, QWidget* parent = nullptr);

    bool isSecure() const { return secure_; }

    void setBinding(Binding<QString> text);
    void setOnCommit(std::function<void()> onCommit) { onCommit_ = std::move(onCommit); }
    void setOnFocusChange(std::function<void(bool)> onFocusChange) { onFocusChange_ = std::move(onFocusChange); }
    // Colour of typed text; the placeholder is Theme::text at 35 %.
    void setTextColor(const QColor& color);

    // Shows the bound value: nothing happens when the field already shows
    // it, so the caret and selection survive a redraw with unchanged text.
    void refresh();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void userEdited(const QString& text);
    void push(const QString& value);

    Binding<QString> text_;
    const bool secure_;
    std::function<void()> onCommit_;
    std::function<void(bool)> onFocusChange_;
};

}  // namespace rudodivo::ui
