#pragma once

// A form button whose title is followed, 7 px on, by the key that does the
// same ("Ctrl+C") in 11 px muted text: the copy and paste buttons of the
// table pages' toolbars. Looks and behaves otherwise as FormControlButton.
// Main thread.

#include "ui/form_control_button.h"

namespace rudodivo::ui {

class KeyHintButton : public FormControlButton {
    Q_OBJECT
public:
    KeyHintButton(const QString& title, const QString& keyHint, double height = 24, QWidget* parent = nullptr);

    const QString& keyHint() const { return keyHint_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double hintWidth() const;

    QString keyHint_;
};

}  // namespace rudodivo::ui
