#pragma once

// The PIN entry of the lock and unlock dialogs: a 240 × 52 px block holding
// two masked one-line fields of 240 × 22 px, "PIN" on top and "Confirm PIN"
// 8 px below it. Made fresh for each dialog and destroyed with it; the
// typed texts stay in the fields' memory only. Sizes are logical pixels.
// Main thread.

#include <QWidget>

namespace rudodivo::ui {

class DesignTextField;

class PinAccessory : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 240;
    static constexpr int height = 52;
    static constexpr int fieldHeight = 22;
    static constexpr int confirmationTop = 30;

    explicit PinAccessory(QWidget* parent = nullptr);

    DesignTextField* pinField() const { return pin_; }
    DesignTextField* confirmationField() const { return confirmation_; }

private:
    DesignTextField* pin_;
    DesignTextField* confirmation_;
};

}  // namespace rudodivo::ui
