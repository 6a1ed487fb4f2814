#pragma once

// The user filter of the Audio Feeds page's toolbar: a magnifying glass and
// a one-line text field with the prompt "Filter users", 210 × 24 px in a
// rounded inset well. Every keystroke goes through the binding at once.
// Being a text editor, it keeps Ctrl+C and Ctrl+V for its own text while
// it has the keyboard focus. Main thread.

#include <QWidget>

#include "ui/binding.h"

namespace rudodivo::ui {

class DesignTextField;

class UserFilterField : public QWidget {
    Q_OBJECT
public:
    explicit UserFilterField(Binding<QString> text, QWidget* parent = nullptr);

    DesignTextField* field() const { return field_; }
    // Shows the bound value (after the page's state changed elsewhere).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesignTextField* field_;
};

}  // namespace rudodivo::ui
