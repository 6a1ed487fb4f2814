/*
 * Works out what a channel row offers and stores, without touching a widget. The fixed lists are
 * built on first use and shared by reference; the functions that keep a stored value copy such a
 * list and append to the copy, so the shared ones stay as they are. Whether a value is missing is
 * decided by comparing option values, and an empty optional takes part in that as "no number" or
 * "no gate". The text functions take a channel by value and return it with one field replaced,
 * ready to be written back.
 */
#include "ui/channel_row_rules.h"

#include <algorithm>

#include "config/text_rules.h"
#include "ui/db_format.h"
#include "ui/hex_color.h"
#include "ui/theme.h"

namespace rudodivo::ui::channel_row {

namespace {

// "red" → "Red"; "None" for no colour.
QString colorTitle(ChannelColor color)
{
    if (color == ChannelColor::none)
        return QStringLiteral("None");
    const QString raw = QString::fromUtf8(rawValue(color).data(), static_cast<qsizetype>(rawValue(color).size()));
    return raw.left(1).toUpper() + raw.mid(1);
}

}  // namespace

std::vector<NumberOption> deviceNumberOptions(std::int64_t count)
{
    std::vector<NumberOption> options;
    // The lower bound of 0 keeps a negative count from becoming a huge size in the cast, and the
    // extra 1 is for "None". A count of 3 reserves 4 entries: None, 1, 2 and 3.
    options.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) + 1);
    options.push_back({std::nullopt, QStringLiteral("None"), std::nullopt});
    for (std::int64_t number = 1; number <= count; ++number)
        options.push_back({number, QString::number(number), std::nullopt});
    return options;
}

bool offersNumber(const std::vector<NumberOption>& device, std::optional<std::int64_t> stored)
{
    // Two empty optionals compare equal, so an empty `stored` matches the "None" entry of a device
    // list and the "Off" entry of the gate list.
    return std::ranges::any_of(device, [&](const NumberOption& option) { return option.value == stored; });
}

std::vector<NumberOption> numberOptionsKeeping(const std::vector<NumberOption>& device,
                                               std::optional<std::int64_t> stored)
{
    std::vector<NumberOption> options = device;
    // With 1 to 8 offered and 12 stored, 12 goes to the end of the list; an empty `stored` adds
    // nothing. The fourth value of the option is the shorter title for the closed cell.
    if (stored && !offersNumber(device, stored))
        options.push_back(
            {stored, QStringLiteral("%1 (not present)").arg(*stored), std::nullopt, QString::number(*stored)});
    return options;
}

QString missingNumberHelp(const std::vector<NumberOption>& offered, std::optional<std::int64_t> stored,
                          const QString& device)
{
    if (!stored || offersNumber(offered, stored))
        return {};
    return QStringLiteral("Channel %1 is not on the %2 device now; it stays stored until another is chosen.")
        .arg(*stored)
        .arg(device);
}

std::vector<NumberOption> gateOptionsKeeping(std::optional<std::int64_t> stored)
{
    std::vector<NumberOption> options = gateOptions();
    // No gate is in the list as "Off", so only a real level can be appended. A stored −7 lies
    // between the steps −6 and −8 and lands after "Off".
    if (stored && !offersNumber(options, stored))
        options.push_back({stored, DBFormat::db(static_cast<int>(*stored)), std::nullopt});
    return options;
}

std::vector<RowDropdown<IFBDuck>::Option> duckOptionsKeeping(IFBDuck stored)
{
    std::vector<RowDropdown<IFBDuck>::Option> options = duckOptions();
    // The same test as offersNumber(), written out because a duck is an IFBDuck and not an
    // optional number. A stored −5 dB matches neither −4 nor −6 and is appended after "Cut".
    const bool listed = std::ranges::any_of(
        options, [&](const RowDropdown<IFBDuck>::Option& option) { return option.value == stored; });
    if (!listed)
        options.push_back({stored, DBFormat::db(static_cast<int>(stored.decibels().value_or(0))), std::nullopt});
    return options;
}

const std::vector<RowDropdown<ChannelColor>::Option>& colorOptions()
{
    static const std::vector<RowDropdown<ChannelColor>::Option> options = [] {
        std::vector<RowDropdown<ChannelColor>::Option> made;
        for (const ChannelColor color : allChannelColors) {
            // hex() may give no value for a colour; the option then has no swatch.
            const std::optional<std::string_view> text = hex(color);
            made.push_back({color, colorTitle(color),
                            text ? std::optional<QColor>(colorFromHex(*text)) : std::optional<QColor>()});
        }
        return made;
    }();
    return options;
}

const std::vector<RowDropdown<ChannelMode>::Option>& modeOptions()
{
    static const std::vector<RowDropdown<ChannelMode>::Option> options = {
        {ChannelMode::normal, QStringLiteral("Normal"), std::nullopt},
        {ChannelMode::priority, QStringLiteral("Priority"), std::nullopt},
        {ChannelMode::listenOnly, QStringLiteral("Listen-only"), std::nullopt},
    };
    return options;
}

const std::vector<LevelOption>& levelOptions()
{
    static const std::vector<LevelOption> options = [] {
        std::vector<LevelOption> made;
        for (const int db : DBFormat::levelOptions())
            made.push_back({db, DBFormat::db(db), std::nullopt});
        return made;
    }();
    return options;
}

const std::vector<NumberOption>& gateOptions()
{
    static const std::vector<NumberOption> options = [] {
        std::vector<NumberOption> made;
        for (const int db : DBFormat::gateOptions())
            made.push_back({db, DBFormat::db(db), std::nullopt});
        // "Off" carries the empty optional, the same value a channel without a gate stores, so
        // picking it clears the gate.
        made.push_back({std::nullopt, QStringLiteral("Off"), std::nullopt});
        return made;
    }();
    return options;
}

const std::vector<RowDropdown<IFBDuck>::Option>& duckOptions()
{
    static const std::vector<RowDropdown<IFBDuck>::Option> options = [] {
        std::vector<RowDropdown<IFBDuck>::Option> made;
        for (const int db : DBFormat::duckOptions())
            made.push_back({IFBDuck::db(db), DBFormat::db(db), std::nullopt});
        // "Cut" is an IFBDuck value of its own and not a decibel step, so it is added after the
        // loop.
        made.push_back({IFBDuck::cut(), QStringLiteral("Cut"), std::nullopt});
        return made;
    }();
    return options;
}

const QColor& modeTitleColor(ChannelMode mode)
{
    return mode == ChannelMode::normal ? Theme::muted() : Theme::rowLabel();
}

QString labelPlaceholder(std::int64_t index)
{
    return QStringLiteral("Channel %1").arg(index + 1);
}

QString abbreviationPlaceholder(std::int64_t index)
{
    return QStringLiteral("CH %1").arg(index + 1);
}

ChannelConfig withLabel(ChannelConfig channel, const QString& typed)
{
    channel.label = text::prefix(typed.toStdString(), labelFieldLength);
    return channel;
}

ChannelConfig withAbbreviation(ChannelConfig channel, const QString& typed)
{
    // The cleaning is left to ChannelConfig, so the cell and the configuration share one rule for
    // abbreviations.
    channel.abbreviation = ChannelConfig::sanitizedAbbreviation(typed.toStdString());
    return channel;
}

}  // namespace rudodivo::ui::channel_row
