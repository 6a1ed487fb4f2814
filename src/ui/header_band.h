#pragma once

// The band above the admin page: the page's title (17 px semibold) and
// subtitle (13 px, muted, one line, cut with an ellipsis) on the left and
// the interface-lock button on the right, Theme::headerBandHeight (65 px)
// high with its content at the bottom, on the surface colour with a
// one-pixel rule along its bottom edge. The band lies
// outside the lock shield, so the lock button works while the interface is
// locked. Main thread.

#include <QLabel>
#include <QWidget>

#include <functional>

#include "ui/admin_page.h"
#include "ui/hover_button.h"

namespace rudodivo::ui {

// The lock button: "lock.fill" in orange while locked (a press asks for the
// PIN to unlock), "lock.open" in the muted colour otherwise (a press asks
// for a PIN to lock). The lock state is asked for again at each press, so
// a press always runs the dialog that matches it.
class LockButton : public HoverButton {
    Q_OBJECT
public:
    static constexpr int side = 44;
    static constexpr double symbolSize = 26;

    static constexpr const char* lockedTooltip =
        "The server is locked. Click and enter the PIN to unlock. Restarting the app also clears the lock.";
    static constexpr const char* unlockedTooltip =
        "Lock the interface with a PIN so settings can't be changed during a show. Audio keeps running.";

    // `isLocked` reads the model's state; `onPress(locked)` runs the dialog.
    LockButton(std::function<bool()> isLocked, std::function<void(bool locked)> onPress, QWidget* parent);

    // Shows the face of the given state.
    void showState(bool locked);
    bool showsLocked() const { return locked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<bool()> isLocked_;
    std::function<void(bool)> onPress_;
    bool locked_ = false;
};

// The system orange of the locked face.
const QColor& lockedOrange();

class HeaderBand : public QWidget {
    Q_OBJECT
public:
    HeaderBand(AdminPage page, std::function<bool()> isLocked, std::function<void(bool locked)> onLockPress,
               QWidget* parent = nullptr);

    void showPage(AdminPage page);
    LockButton* lockButton() const { return lock_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideSubtitle();

    QLabel* title_;
    QLabel* subtitle_;
    LockButton* lock_;
    QString fullSubtitle_;
};

}  // namespace rudodivo::ui
