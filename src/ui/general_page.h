#pragma once

// The General page: the server-wide settings in four cards (Application
// Settings; Network Identity & Transport; Audio Devices; Diagnostics), one
// labelled row per setting with its control at the card's right edge. A
// thin view over GeneralPageModel: every control reads its binding when
// drawn and writes it on every keystroke, flip or pick; the page redraws
// after every change of the model (on the main loop's next turn). Each
// time it comes on screen it reads the interfaces and audio devices again,
// and while on screen it follows the model's device and network epochs.
//
// Main thread. The model outlives the page.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/card_layout.h"
#include "ui/general_page_model.h"

namespace rudodivo::ui {

class FieldBox;
class FormControlButton;
class PillToggle;
template <class T>
class WidthLockedPicker;

class GeneralPage : public CardPage {
    Q_OBJECT
public:
    using NamePicker = WidthLockedPicker<std::optional<std::string>>;

    explicit GeneralPage(PageModel& model, QWidget* parent = nullptr);

    GeneralPageModel& pageModel() { return page_; }

    // --- For tests and tools -----------------------------------------------
    PillToggle* startAtLoginToggle() const { return startAtLogin_; }
    PillToggle* taskbarToggle() const { return taskbar_; }
    WidthLockedPicker<std::int64_t>* delayPicker() const { return delay_; }
    FieldBox* nameField() const { return name_; }
    FieldBox* portField() const { return port_; }
    FormControlButton* checkPortButton() const { return checkPort_; }
    NamePicker* interfacePicker() const { return interface_; }
    PillToggle* discoveryToggle() const { return discovery_; }
    NamePicker* inputPicker() const { return input_; }
    NamePicker* outputPicker() const { return output_; }
    PillToggle* lowLatencyToggle() const { return lowLatency_; }
    PillToggle* exclusiveToggle() const { return exclusive_; }
    FormControlButton* exportButton() const { return export_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    SettingsCard* applicationSettings();
    SettingsCard* networkIdentity();
    SettingsCard* audioDevices();
    SettingsCard* diagnostics();
    QWidget* portRow();
    void refresh();

    GeneralPageModel page_;
    PillToggle* startAtLogin_ = nullptr;
    PillToggle* taskbar_ = nullptr;
    WidthLockedPicker<std::int64_t>* delay_ = nullptr;
    FieldBox* name_ = nullptr;
    FieldBox* port_ = nullptr;
    FormControlButton* checkPort_ = nullptr;
    NamePicker* interface_ = nullptr;
    PillToggle* discovery_ = nullptr;
    NamePicker* input_ = nullptr;
    NamePicker* output_ = nullptr;
    PillToggle* lowLatency_ = nullptr;
    PillToggle* exclusive_ = nullptr;
    FormControlButton* export_ = nullptr;
};

}  // namespace rudodivo::ui
