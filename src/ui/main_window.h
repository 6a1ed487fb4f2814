#pragma once

// The admin window. Where a tray icon brings it back, minimising hides it
// instead (it stays alive with its frame and state, and the tray's
// Settings row, Ctrl+, or a second launch brings it back); without a tray
// it is minimised as any window is and keeps its taskbar entry, the one
// way back the desktop then offers (a window without a taskbar entry is
// still hidden: a second launch is its way back). Closing only hides it. Its frame is
// kept in the settings under "RuzuzaduDovazoMainWindow" and restored when
// it is made; it tells of every move and resize, so the frame can be saved
// as it changes.
//
// A double click in the top band of its content (the brand block and the
// header band, measured from the top of the central widget, under the
// window manager's title bar and the menu bar) does what a title bar does
// (see title_bar_action.h): minimising minimises the window (hiding it
// where minimising hides), maximising toggles its maximised state, "fill"
// leaves full screen or else maximises; "none" does nothing and the click
// goes on to the window.
//
// Its entry in the taskbar and pager follows setTaskbarEntryShown, live
// and whenever it is shown again (see taskbar_entry.h). It tells when the
// window manager's frame around it changes size and when it is first
// exposed after a show, so it can be fitted to its screen with that frame.
//
// Main thread.

#include <QMainWindow>
#include <QString>

#include <functional>

#include "ui/title_bar_action.h"

class QSettings;

namespace rudodivo::ui {

inline constexpr const char* frameSettingKey = "RuzuzaduDovazoMainWindow";

class RudodivoMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `titleBarSetting` gives the double-click action at each double click.
    explicit RudodivoMainWindow(std::function<TitleBarAction()> titleBarSetting, QWidget* parent = nullptr);

    // Hides the window, as minimising does where a tray brings it back.
    void hideIntoIcon();
    // Whether minimising hides the window (a tray brings it back) or leaves
    // it minimised in the taskbar (the default).
    void setHidesWhenMinimised(bool hides) { hidesWhenMinimised_ = hides; }
    bool hidesWhenMinimised() const { return hidesWhenMinimised_; }
    // Minimises the window: hides it, or iconifies it when it does not hide.
    void minimiseIntoIcon();
    // Whether a point in window coordinates lies in the top band of the
    // content (the central widget's top Theme::headerBandHeight pixels).
    bool inTitleBand(const QPoint& point) const;
    // Runs the action of a title-bar double click; false when it does
    // nothing (the event then goes on).
    bool applyTitleBarAction(TitleBarAction action);

    // The frame in the settings: restored when one is kept there.
    bool restoreFrame(QSettings& settings);
    void saveFrame(QSettings& settings) const;

    // Whether the window has an entry in the taskbar and pager (it has one
    // until told otherwise).
    void setTaskbarEntryShown(bool shown);
    bool taskbarEntryShown() const { return taskbarEntryShown_; }

    // Runs when the window manager's frame around the window changes size
    // (known only once the shown window has been given its frame), and at
    // the first expose after each show, when that frame is known.
    void setOnFrameChange(std::function<void()> onFrameChange);
    // Runs after every move and resize of the window.
    void setOnGeometryChange(std::function<void()> onGeometryChange);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::function<TitleBarAction()> titleBarSetting_;
    bool taskbarEntryShown_ = true;
    bool hidesWhenMinimised_ = false;
    std::function<void()> onFrameChange_;
    std::function<void()> onGeometryChange_;
    QSize decoration_{0, 0};  // frame size less content size, as last seen
    bool frameDueAtExpose_ = false;

    void noticeFrame();
    bool minimisingHides() const;
};

}  // namespace rudodivo::ui
