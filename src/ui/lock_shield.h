#pragma once

// The lock shield: while the interface is locked it lies over the admin
// page area, dims it (black at 35 %) and makes it inert. It is an input
// barrier only: the page underneath keeps updating, and the sidebar and the
// header band (with the lock button) stay usable because the shield covers
// only the page area.
//
// The blocking is done by one application event filter, not by hit
// testing (the shield lets the mouse through): while a shield is shown,
// a mouse press inside the shield and a key press without Ctrl that goes
// to a widget of the page area are swallowed with a beep. Keys for the
// rest of the window (the sidebar, the lock button) pass, except Tab and
// Shift+Tab, which the shield moves on itself, from stop to stop outside
// the page area, so the keyboard never lands in the page. Ctrl-held keys
// pass, so the menu shortcuts (Ctrl+, and the others) keep working; events
// of other windows (the unlock dialog, the About panel) pass; scrolling,
// mouse releases and drags are not watched. All shields share that one
// filter, installed while at least one shield is shown.
//
// Main thread. The shield is a child of the page area and follows its
// size; showing it takes the keyboard focus from the page's widgets.

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace rudodivo::ui {

class LockShield : public QWidget {
    Q_OBJECT
public:
    static constexpr double dimOpacity = 0.35;

    // `beep` plays the refusal sound; the desktop's beep when empty.
    explicit LockShield(QWidget* pageArea, std::function<void()> beep = {});
    ~LockShield() override;

    // Whether this shield takes part in the event filter (it is shown).
    bool isGuarding() const { return guarding_; }
    // How many application event filters the shields have installed: 1
    // while any shield is shown, else 0.
    static int installedFilterCount();

    // The filter's decision for one event that reached `receiver`.
    bool swallows(QObject* receiver, QEvent* event) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool insidePage(const QWidget* widget) const;
    // Moves the focus for a Tab or Shift+Tab press to the next stop
    // outside the page; true (the press is taken).
    bool steerTab(QWidget* receiver, const QKeyEvent& key) const;
    void startGuarding();
    void stopGuarding();
    void refuse() const;

    std::function<void()> beep_;
    bool guarding_ = false;
};

}  // namespace rudodivo::ui
