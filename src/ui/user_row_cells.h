#pragma once

// The small self-drawn cells of a Users page row: the 7 px status dot, the
// 26 × 22 px lock button, the password's show/hide button and the face of
// the two group menus (a title, a flexible gap and an up-and-down chevron
// on a rounded control face). Main thread.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace rudodivo::ui {

class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void show(const QColor& color, const QString& help);
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// A flag shown as a padlock: amber and closed while locked, grey and open
// otherwise. A click, or Space while it has the focus (taken by Tab, shown
// by the focus ring), runs the action.
class RowLockButton : public QAbstractButton {
    Q_OBJECT
public:
    RowLockButton(const QString& help, QWidget* parent = nullptr);
    void show(bool locked, std::function<void()> action);
    bool isLocked() const { return locked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool locked_ = false;
    std::function<void()> action_;
};

// The eye beside a password: "eye" while hidden, "eye.slash" in the
// accent while shown; a click, or Space while it has the focus (taken by
// Tab, shown by the focus ring), runs the action.
class RevealButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RevealButton(std::function<void()> action, QWidget* parent = nullptr);
    void show(bool revealed);
    bool isRevealed() const { return revealed_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool revealed_ = false;
};

// The closed face of a group menu: 22 px high in the middle of the height
// it is given, as wide as offered; the focus ring of the menu button it
// labels is drawn on it.
class GroupMenuFace : public QWidget {
    Q_OBJECT
public:
    explicit GroupMenuFace(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void show(const QString& title, bool dim);
    const QString& title() const { return title_; }
    bool isDim() const { return dim_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    bool dim_ = false;
};

}  // namespace rudodivo::ui
