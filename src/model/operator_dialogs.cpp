/*
 * Builds the warning, notice and confirmation alerts as plain requests and shows them through the
 * one modal routine that the implementing class supplies. The request builders stand apart from
 * the class, so other callers can get the same alerts without it.
 */
#include "model/operator_dialogs.h"

namespace rudodivo {

AlertRequest warningRequest(const std::string& title, const std::string& message)
{
    return {AlertStyle::warning, title, message, true, {"OK"}, false};
}

AlertRequest infoRequest(const std::string& title, const std::string& message)
{
    return {AlertStyle::informational, title, message, false, {"OK"}, false};
}

AlertRequest confirmationRequest(const std::string& title, const std::string& message, const std::string& confirmTitle,
                                 const std::string& cancelTitle)
{
    // Cancel first: it becomes the default button, so Return never confirms.
    return {AlertStyle::warning, title, message, true, {cancelTitle, confirmTitle}, false};
}

void OperatorDialogs::presentWarning(const std::string& title, const std::string& message)
{
    runCenteredModalAlert(warningRequest(title, message));
}

void OperatorDialogs::presentInfo(const std::string& title, const std::string& message)
{
    runCenteredModalAlert(infoRequest(title, message));
}

bool OperatorDialogs::presentConfirmation(const std::string& title, const std::string& message,
                                          const std::string& confirmTitle, const std::string& cancelTitle)
{
    // The confirm title is second in the request's list, so its index is 1. Cancelling gives 0 and
    // closing gives -1, and both answer false.
    return runCenteredModalAlert(confirmationRequest(title, message, confirmTitle, cancelTitle)).button ==
           confirmButtonIndex;
}

}  // namespace rudodivo
