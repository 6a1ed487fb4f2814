/*
 * Works out what a feed's row shows and turns the row's choices into configuration edits. Nothing
 * is cached: the configuration and the device's channel count are read again at each call. The
 * source choices come in two steps: sourceOptions() lists what the device offers, and
 * keepingStoredSource() fits that list to one feed, which sourceHelp() uses in turn to tell
 * whether the stored channel is missing.
 */
#include "ui/program_feed_list_model.h"

#include <algorithm>

#include "model/config_edits.h"
#include "ui/db_format.h"

namespace rudodivo::ui {

namespace {

// The list never gets less than this, however short the page.
constexpr double minimumSectionHeight = 120;
// The page's height beyond the spacing is shared 1 : 1.35 between the list
// and the panel, which holds the grid and needs the larger part.
constexpr double sectionShare = 2.35;

// Feeds are named by signed 64-bit indexes in the edits and in serverDefaultFeed, while rows count
// in std::size_t.
std::int64_t feedIndex(std::size_t index)
{
    return static_cast<std::int64_t>(index);
}

}  // namespace

ProgramFeedListModel::ProgramFeedListModel(PageModel& model) : model_(model) {}

ProgramFeedListModel::SourceOptions ProgramFeedListModel::sourceOptions() const
{
    const std::int64_t channels = model_.deviceCatalog().inputChannelCount(model_.config().inputDeviceUID);
    SourceOptions options;
    // The clamp keeps a negative count from becoming a huge size in the cast. The extra place is
    // for OFF: a device with two channels gives three options.
    options.reserve(static_cast<std::size_t>(std::max<std::int64_t>(channels, 0)) + 1);
    options.emplace_back(std::nullopt, QStringLiteral("OFF"));
    for (std::int64_t channel = 1; channel <= channels; ++channel)
        options.emplace_back(channel, QStringLiteral("Audio Input %1").arg(channel));
    return options;
}

ProgramFeedListModel::SourceOptions ProgramFeedListModel::keepingStoredSource(SourceOptions device,
                                                                              std::optional<std::int64_t> stored)
{
    const bool offered = std::ranges::any_of(device, [&](const auto& option) { return option.first == stored; });
    // OFF is stored as no value and is not appended here. With OFF, 1 and 2 on offer, a stored 5
    // becomes a fourth option, while a stored 2 leaves the list as it is.
    if (stored && !offered)
        device.emplace_back(stored, QStringLiteral("Audio Input %1 (not present)").arg(*stored));
    return device;
}

QString ProgramFeedListModel::sourceHelp(const SourceOptions& device, std::optional<std::int64_t> stored)
{
    const QString help = QStringLiteral("Program source for this feed");
    // An entry is added just when the stored source is missing, so equal sizes mean it is offered.
    // Past this return `stored` therefore holds a value, which the dereference below needs.
    if (keepingStoredSource(device, stored).size() == device.size())
        return help;
    return help + QStringLiteral(". Audio Input %1 is not on the input device now; it stays stored until another "
                                 "source is chosen.")
                      .arg(*stored);
}

ProgramFeedListModel::LevelOptions ProgramFeedListModel::levelOptions()
{
    LevelOptions options;
    for (const int decibels : DBFormat::levelOptions())
        options.emplace_back(decibels, DBFormat::db(decibels));
    return options;
}

ProgramFeedRowLook ProgramFeedListModel::row(std::size_t index) const
{
    const AdminConfig& config = model_.config();
    ProgramFeedRowLook look;
    look.number = QString::number(index + 1);
    look.namePlaceholder = QStringLiteral("Feed %1").arg(index + 1);
    // Outside the list only the number and the placeholder are filled: index 200 gives "201" and
    // "Feed 201", and the other members keep their defaults.
    if (index >= config.feeds.size())
        return look;
    const FeedConfig& feed = config.feeds[index];
    look.sourced = feed.source.has_value();
    look.serverDefault = config.serverDefaultFeed == feedIndex(index);
    // The missing source is tested first, because a configuration can name a feed as the default
    // although its source is OFF; the help then explains the OFF.
    if (!look.sourced)
        look.radioHelp = QStringLiteral("A silent feed (Source OFF) cannot be the server default.");
    else if (look.serverDefault)
        look.radioHelp = QStringLiteral("Server default feed");
    else
        look.radioHelp = QStringLiteral("Make this the server default feed");
    look.source = feed.source;
    look.levelDB = feed.levelDB;
    look.levelText = DBFormat::db(static_cast<int>(feed.levelDB));  // loading keeps it within −20…+12
    look.name = QString::fromStdString(feed.name);
    return look;
}

void ProgramFeedListModel::setSource(std::size_t index, std::optional<std::int64_t> source)
{
    // The stored source chosen again is no choice: turning an OFF feed OFF
    // again would clear a default feed a file names it as. The edit that
    // changes nothing still meets the lock's beep as any edit does.
    const AdminConfig& config = model_.config();
    if (index < config.feeds.size() && config.feeds[index].source == source) {
        model_.update([](AdminConfig&) {});
        return;
    }
    // An index past the list skips the comparison above and reaches the edit unchecked by this
    // method.
    model_.update(config_edits::feedSource(feedIndex(index), source));
}

void ProgramFeedListModel::setLevel(std::size_t index, std::int64_t levelDB)
{
    model_.update(config_edits::feedLevel(feedIndex(index), levelDB));
}

void ProgramFeedListModel::setName(std::size_t index, const QString& name)
{
    model_.update(config_edits::feedName(feedIndex(index), name.toStdString()));
}

void ProgramFeedListModel::chooseServerDefault(std::size_t index)
{
    const AdminConfig& config = model_.config();
    // Returning without an update means that this choice gives no beep, even while the
    // configuration is locked.
    if (index >= config.feeds.size() || !config.feeds[index].source)
        return;
    model_.update(config_edits::serverDefaultFeed(feedIndex(index)));
}

double ProgramFeedListModel::sectionHeight(double pageHeight)
{
    // A page 719 high gives (719 − 14) / 2.35 = 300 to the list and leaves 405 for the panel.
    // Below a page height of 296 the minimum of 120 takes over.
    return std::max(minimumSectionHeight, (pageHeight - sectionSpacing) / sectionShare);
}

}  // namespace rudodivo::ui
