#pragma once

// The one way the admin window shows a modal alert: a warning, a notice or
// a confirmation, always centred over the application's visible window
// (never a sheet, never where the desktop would put it), with its first
// button as the default that answers Return and none of its texts
// selectable. The model's dialogs (DesignOperatorDialogs) come through here
// too, so every alert looks and behaves the same.
//
// Main thread. Running an alert blocks the caller in a modal loop; timers
// and queued work keep running meanwhile.

#include <QPixmap>
#include <QString>

#include <memory>

#include "model/operator_dialogs.h"
#include "ui/alert_dialog.h"

class QWidget;

namespace rudodivo::ui::DesignAlert {

// A warning with the caution icon and "OK".
void presentWarning(const QString& title, const QString& message);
// The warning without buttons: the caller adds them and runs it.
std::unique_ptr<AlertDialog> makeWarningAlert(const QString& title, const QString& message);
// A notice with "OK" and the application's icon.
void presentInfo(const QString& title, const QString& message);
// `cancelTitle` first (rightmost, default, Return), then `confirmTitle` to
// its left; true only when the confirm button was clicked.
bool presentConfirmation(const QString& title, const QString& message, const QString& confirmTitle,
                         const QString& cancelTitle = QStringLiteral("Cancel"));

// Builds the alert a request describes (with the PIN accessory when asked).
std::unique_ptr<AlertDialog> makeAlert(const AlertRequest& request);

// Runs a prepared alert: chooses the anchor window, makes the first button
// the default with the keyboard focus (the accessory takes the focus when
// there is one), makes every text unselectable, centres the alert over the
// anchor now and once more on the next turn of the event loop (when the
// window has its frame), and runs it modally. Returns the response
// (AlertDialog::firstButtonResponse + index, or QDialog::Rejected).
int runCenteredModal(AlertDialog& alert);

// The window alerts are centred over: the first top-level main window that
// is shown and not minimised (the active window first); else the active
// window; else none.
QWidget* anchorWindow();

// Centres `window` over `parent`, or on the screen when `parent` is absent,
// hidden, minimised or has no size.
void center(QWidget& window, const QWidget* parent);

// Makes every read-only text under `root` unselectable (labels, read-only
// text views); editable fields stay editable.
void disableTextSelection(QWidget& root);

// The caution icon of warnings and confirmations, 64 × 64 logical pixels:
// the desktop's caution image when its icon theme has one, else the
// design's amber caution sign.
QPixmap cautionIcon();

}  // namespace rudodivo::ui::DesignAlert
