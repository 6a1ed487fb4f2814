#pragma once

// What one row of the Channels table offers and writes, apart from its
// widgets: the option lists of its dropdowns (colours with their swatches,
// modes, levels, gate, duck and device channel numbers), what its two text
// cells keep of what is typed, its placeholders and help texts, and the
// colour of the Mode title. Main thread (the lists hold Qt texts and
// colours); nothing here reads the model.

#include <QColor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/channel_config.h"
#include "ui/row_dropdown.h"

namespace rudodivo::ui::channel_row {

// Characters (user-perceived) kept of a typed label: the configuration's
// limit for channel names.
inline constexpr std::size_t labelFieldLength = 24;

using NumberOption = RowDropdown<std::optional<std::int64_t>>::Option;
using LevelOption = RowDropdown<std::int64_t>::Option;

// "None" (no device channel), then 1 … count; just "None" for a count of
// 0 or less.
std::vector<NumberOption> deviceNumberOptions(std::int64_t count);

// A cell's list keeps the value stored even when the list does not hold it:
// the cell then shows what is stored, choosing it again changes nothing,
// and only another choice replaces it. (A cell that showed the first
// option instead would erase the stored value when that option is picked.)

// The device's numbers, then `stored` when the device does not offer it
// now (another device, or none): "<n> (not present)" in the menu, "<n>" on
// the closed cell.
std::vector<NumberOption> numberOptionsKeeping(const std::vector<NumberOption>& device,
                                               std::optional<std::int64_t> stored);
// Whether a device list offers the stored number (no number always is).
bool offersNumber(const std::vector<NumberOption>& device, std::optional<std::int64_t> stored);
// The help of a number cell whose stored number the `device` ("input",
// "output") does not offer; empty when it does.
QString missingNumberHelp(const std::vector<NumberOption>& offered, std::optional<std::int64_t> stored,
                          const QString& device);
// gateOptions(), then a stored gate off their 2 dB steps (a file written by
// hand), as its own entry.
std::vector<NumberOption> gateOptionsKeeping(std::optional<std::int64_t> stored);
// duckOptions(), then a stored duck off their 2 dB steps, as its own entry.
std::vector<RowDropdown<IFBDuck>::Option> duckOptionsKeeping(IFBDuck stored);

// Every channel colour in order, "None" first and without a swatch, the
// others titled "Red", "Orange", … with their swatches.
const std::vector<RowDropdown<ChannelColor>::Option>& colorOptions();
// "Normal", "Priority", "Listen-only".
const std::vector<RowDropdown<ChannelMode>::Option>& modeOptions();
// +12.0 … −20.0 dB, step 1.
const std::vector<LevelOption>& levelOptions();
// −6.0 … −60.0 dB, step 2, then "Off" (no gate).
const std::vector<NumberOption>& gateOptions();
// 0.0 … −24.0 dB, step 2, then "Cut".
const std::vector<RowDropdown<IFBDuck>::Option>& duckOptions();

// The Mode title: muted while the mode is normal, the row-label colour for
// the modes that narrow what users may do.
const QColor& modeTitleColor(ChannelMode mode);

// Shown while the cell is empty; `index` is the row's 0-based position.
QString labelPlaceholder(std::int64_t index);         // "Channel <index + 1>"
QString abbreviationPlaceholder(std::int64_t index);  // "CH <index + 1>"

// The channel with a typed label: its first 24 characters, nothing trimmed.
ChannelConfig withLabel(ChannelConfig channel, const QString& typed);
// The channel with a typed abbreviation, cleaned as the configuration
// keeps it (spaces and tabs trimmed, upper-cased, 5 characters).
ChannelConfig withAbbreviation(ChannelConfig channel, const QString& typed);

inline constexpr const char* abbreviationHelp =
    "Short label shown on console slot keys. Up to 5 characters, always uppercase.";
inline constexpr const char* colorHelp = "Channel colour — tints this channel's slot on every console.";
inline constexpr const char* modeHelp =
    "Channel type. Normal: no restrictions. Priority: talking here lowers the other channels for listeners. "
    "Listen-only: nobody talks. A type can only narrow a user's permissions, never grant them.";
inline constexpr const char* inDucksHelp =
    "Treat this input as a talker: while its gate is open, the channel's IFB program ducks exactly like it does "
    "for operator talk. Needs a working Gate — with the gate Off the input counts as always talking.";
inline constexpr const char* toneHelp =
    "Send a test tone into this channel. Any number of channels can carry it at once.";

}  // namespace rudodivo::ui::channel_row
