#pragma once

// The operator dialogs as the application model asks for them, without any
// window code: a warning, an information notice, a confirmation, and one
// routine that runs a described alert centred over the application's window
// and answers which button was chosen. The admin window implements
// runCenteredModalAlert (DesignOperatorDialogs); tests give a fake.
//
// Main thread. A call blocks in a modal loop until the administrator
// answers, and the model may change underneath meanwhile (timers and queued
// work keep running), so callers read their state again afterwards.

#include <string>
#include <vector>

namespace rudodivo {

enum class AlertStyle {
    warning,
    informational
};

// One alert to show. Buttons are listed in the order they are added: the
// first is the rightmost, the default button and the one Return chooses.
struct AlertRequest {
    AlertStyle style = AlertStyle::warning;
    std::string title;         // the bold message text
    std::string message;       // the informative text under it; may be empty
    bool cautionIcon = false;  // the 64 px caution icon; else the application's icon
    std::vector<std::string> buttons;
    bool pinFields = false;  // the PIN accessory: a PIN field above a Confirm PIN field
};

// What the administrator chose.
struct AlertAnswer {
    static constexpr int closed = -1;
    int button = closed;  // index into AlertRequest::buttons; closed for Escape or the close box
    // The PIN accessory's texts as typed (empty without it). They live in
    // memory only: never log or store them.
    std::string pin;
    std::string confirmation;
};

class OperatorDialogs {
public:
    virtual ~OperatorDialogs() = default;

    // Runs the alert modally and answers the chosen button.
    virtual AlertAnswer runCenteredModalAlert(const AlertRequest& request) = 0;
    // Takes the keyboard focus from whatever text field of the application's
    // active window holds it.
    virtual void releaseKeyboardFocus() = 0;

    // A warning with the caution icon and one "OK" button.
    void presentWarning(const std::string& title, const std::string& message);
    // An information notice with one "OK" button and no icon of its own.
    void presentInfo(const std::string& title, const std::string& message);
    // A warning with `cancelTitle` first (default, answers Return) and then
    // `confirmTitle`; true only when the confirm button was clicked.
    bool presentConfirmation(const std::string& title, const std::string& message, const std::string& confirmTitle,
                             const std::string& cancelTitle = "Cancel");
};

// The alerts above as requests, shared with the design system's own calls.
AlertRequest warningRequest(const std::string& title, const std::string& message);
AlertRequest infoRequest(const std::string& title, const std::string& message);
AlertRequest confirmationRequest(const std::string& title, const std::string& message, const std::string& confirmTitle,
                                 const std::string& cancelTitle);
// Index of the confirm button in a confirmation's answer.
inline constexpr int confirmButtonIndex = 1;

}  // namespace rudodivo
