#include "ui/design_operator_dialogs.h"

#include <QApplication>

#include "ui/design_alert.h"
#include "ui/design_text_field.h"
#include "ui/pin_accessory.h"

namespace rudodivo::ui {

AlertAnswer DesignOperatorDialogs::runCenteredModalAlert(const AlertRequest& request)
{
    const auto alert = DesignAlert::makeAlert(request);
    AlertAnswer answer;
    answer.button = alert->buttonIndex(DesignAlert::runCenteredModal(*alert));
    if (const auto* pins = qobject_cast<const PinAccessory*>(alert->accessory())) {
        answer.pin = pins->pinField()->text().toStdString();
        answer.confirmation = pins->confirmationField()->text().toStdString();
    }
    return answer;
}

void DesignOperatorDialogs::releaseKeyboardFocus()
{
    if (QWidget* window = QApplication::activeWindow()) {
        // Text fields only: a button keeps the keyboard (the lock button
        // that was just pressed from the keyboard).
        QWidget* focused = window->focusWidget();
        if (focused != nullptr && focused->testAttribute(Qt::WA_InputMethodEnabled))
            focused->clearFocus();
    }
}

}  // namespace rudodivo::ui
