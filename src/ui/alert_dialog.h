#pragma once

// A modal alert laid out the way the admin window shows every alert: an
// optional 64 px icon on the left; on the right the bold title, the
// informative text, an optional accessory (the PIN fields) and a row of
// buttons on the right edge. Buttons are added in order and each new one
// goes to the left of those before it, so the first is the rightmost.
// Choosing a button ends the dialog with the response firstButtonResponse +
// its index; Escape or the close box end it as rejected. Tab goes from
// button to button (and through the accessory's fields), Space chooses the
// button with the focus, Return the default one. No text in it can be
// selected. Its window is named after its title (what the desktop shows
// in a title bar and the window switcher, and how accessibility tools and
// window tests find it). Running, default button and placement are
// DesignAlert's.
//
// Main thread. The dialog owns its buttons, icon and accessory.

#include <QDialog>
#include <QPixmap>

#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace rudodivo::ui {

class AlertDialog : public QDialog {
    Q_OBJECT
public:
    // The response of the first button; the next ones count up from it.
    static constexpr int firstButtonResponse = 1000;
    static constexpr int iconSize = 64;

    AlertDialog(const QString& title, const QString& message, QWidget* parent = nullptr);

    // An empty pixmap shows no icon.
    void setIcon(const QPixmap& icon);
    // Shown under the informative text; the dialog takes ownership.
    void setAccessory(QWidget* accessory);
    QPushButton* addButton(const QString& title);

    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    QWidget* accessory() const { return accessory_; }
    QLabel* iconLabel() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }

    // The index of the button a response names, or -1 when none does.
    int buttonIndex(int response) const;

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* message_;
    QVBoxLayout* column_;
    QBoxLayout* buttonRow_;
    QWidget* accessory_ = nullptr;
    std::vector<QPushButton*> buttons_;
};

}  // namespace rudodivo::ui
