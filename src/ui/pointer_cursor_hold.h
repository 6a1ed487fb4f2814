#pragma once

// One control's claim on the pointing-hand cursor, on the application's
// override-cursor stack: it pushes at most once, pops only what it pushed,
// and pops when destroyed. A control sets it active while the pointer is over
// it (and it is enabled) and inactive when the pointer leaves or the control
// hides, so hover storms never unbalance the stack. Main thread.

namespace rudodivo::ui {

class PointerCursorHold {
public:
    PointerCursorHold() = default;
    PointerCursorHold(const PointerCursorHold&) = delete;
    PointerCursorHold& operator=(const PointerCursorHold&) = delete;
    ~PointerCursorHold() { setActive(false); }

    void setActive(bool active);
    bool isPushed() const { return pushed_; }

private:
    bool pushed_ = false;
};

}  // namespace rudodivo::ui
