#pragma once

// The model's operator dialogs shown as the admin window's design alerts:
// each request becomes an AlertDialog run by DesignAlert::runCenteredModal,
// and the PIN accessory's texts are read back before the dialog is
// destroyed. Main thread.

#include "model/operator_dialogs.h"

namespace rudodivo::ui {

class DesignOperatorDialogs final : public OperatorDialogs {
public:
    AlertAnswer runCenteredModalAlert(const AlertRequest& request) override;
    void releaseKeyboardFocus() override;
};

}  // namespace rudodivo::ui
