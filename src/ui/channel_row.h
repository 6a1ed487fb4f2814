#pragma once

// One row of the Channels table: fifteen cells that show and edit one
// channel through the binding the page hands it (row number, Label,
// Abbrev., Color, Mode; input Number, Level, Gate, In Ducks; IFB Input,
// Level, Duck; output Number, Level; test Tone). Every cell writes the
// whole channel through that binding at once (text cells on each
// keystroke). A stored value that a dropdown's list does not hold (a device
// channel the device does not offer now, a gate or duck off the list's
// steps) is added to that list and shown, so it stays stored until another
// value is chosen; a missing device channel shows in amber with a help text
// saying so. A click on the row outside its controls runs `select`; the
// Tone switch runs `toggleTone` instead of writing.
//
// The table reuses a row for many channels: render() points it at one. It
// keeps no state of its own beyond the values of the last render().
//
// Main thread.

#include <QLabel>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "config/channel_config.h"
#include "ui/binding.h"
#include "ui/channel_row_rules.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/table_rules.h"

namespace rudodivo::ui {

// Column widths of the Channels table, logical pixels; the Label column
// takes what they leave (224 at the table's minimum width of 1440).
namespace ChannelColumns {
inline constexpr int number = 40;
inline constexpr int abbreviation = 96;
inline constexpr int color = 64;
inline constexpr int mode = 116;
inline constexpr int inputNumber = 84;
inline constexpr int level = 92;
inline constexpr int gate = 92;
inline constexpr int inDucks = 84;
inline constexpr int ifbInput = 96;
inline constexpr int duck = 92;
inline constexpr int outputNumber = 84;
inline constexpr int tone = 92;
}  // namespace ChannelColumns

class ChannelRow : public TableRow {
    Q_OBJECT
public:
    // What the page gives a row each time it is drawn.
    struct Values {
        std::int64_t index = 0;  // 0-based position in the channel list
        Binding<ChannelConfig> channel;
        bool selected = false;
        bool zebra = false;
        bool toneOn = false;
        std::function<void()> select;
        std::function<void()> toggleTone;
        std::vector<channel_row::NumberOption> inputNumberOptions;  // input Number and IFB Input
        std::vector<channel_row::NumberOption> outputNumberOptions;
    };

    explicit ChannelRow(QWidget* parent = nullptr);

    void render(Values values);
    std::int64_t index() const { return values_.index; }

    // The cells' controls, for the page's tests.
    QLabel* numberLabel() const { return number_; }
    RowField* label() const { return label_; }
    RowField* abbreviation() const { return abbreviation_; }
    RowDropdown<ChannelColor>* color() const { return color_; }
    RowDropdown<ChannelMode>* mode() const { return mode_; }
    RowDropdown<std::optional<std::int64_t>>* inputNumber() const { return inputNumber_; }
    RowDropdown<std::int64_t>* inputLevel() const { return inputLevel_; }
    RowDropdown<std::optional<std::int64_t>>* gate() const { return gate_; }
    RowPillToggle* inDucks() const { return inDucks_; }
    RowDropdown<std::optional<std::int64_t>>* ifbInput() const { return ifbInput_; }
    RowDropdown<std::int64_t>* ifbLevel() const { return ifbLevel_; }
    RowDropdown<IFBDuck>* duck() const { return duck_; }
    RowDropdown<std::optional<std::int64_t>>* outputNumber() const { return outputNumber_; }
    RowDropdown<std::int64_t>* outputLevel() const { return outputLevel_; }
    RowPillToggle* tone() const { return tone_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // A binding to one field of the row's channel.
    template <class T>
    Binding<T> fieldBinding(T ChannelConfig::*member) const;
    // A device number cell: the device's numbers with the stored one kept.
    static void showNumber(RowDropdown<std::optional<std::int64_t>>* cell,
                           const std::vector<channel_row::NumberOption>& device, std::optional<std::int64_t> stored,
                           const QString& deviceKind);

    Values values_;
    QLabel* number_;
    RowField* label_;
    RowField* abbreviation_;
    RowDropdown<ChannelColor>* color_;
    RowDropdown<ChannelMode>* mode_;
    RowDropdown<std::optional<std::int64_t>>* inputNumber_;
    RowDropdown<std::int64_t>* inputLevel_;
    RowDropdown<std::optional<std::int64_t>>* gate_;
    RowPillToggle* inDucks_;
    RowDropdown<std::optional<std::int64_t>>* ifbInput_;
    RowDropdown<std::int64_t>* ifbLevel_;
    RowDropdown<IFBDuck>* duck_;
    RowDropdown<std::optional<std::int64_t>>* outputNumber_;
    RowDropdown<std::int64_t>* outputLevel_;
    RowPillToggle* tone_;
};

}  // namespace rudodivo::ui
