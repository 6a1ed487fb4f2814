#pragma once

// The Audio Feeds page's program-feed list apart from its widgets: what
// each of the 128 rows shows (number, server-default radio, source, level,
// name) and the edits a row makes, the option lists of its two dropdowns,
// and the height the page gives the list. A feed counts as sourced here
// when its input source is set (a hosted source alone does not). Every
// edit is one PageModel::update through the configuration's feed edits.
//
// Main thread. The model outlives this object.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ui/page_model.h"

namespace rudodivo::ui {

// What one row of the list shows.
struct ProgramFeedRowLook {
    QString number;  // the index + 1
    bool sourced = false;
    bool serverDefault = false;  // the configuration's server default feed
    QString radioHelp;
    std::optional<std::int64_t> source;
    std::int64_t levelDB = 0;
    QString levelText;  // shown in place of the level dropdown while not sourced
    QString name;
    QString namePlaceholder;  // "Feed <n>"
    bool operator==(const ProgramFeedRowLook&) const = default;
};

class ProgramFeedListModel {
public:
    using SourceOptions = std::vector<std::pair<std::optional<std::int64_t>, QString>>;
    using LevelOptions = std::vector<std::pair<std::int64_t, QString>>;

    explicit ProgramFeedListModel(PageModel& model);

    PageModel& model() const { return model_; }
    std::size_t feedCount() const { return model_.config().feeds.size(); }

    // "OFF", then "Audio Input <n>" for every channel of the configured
    // input device (the default device without one).
    SourceOptions sourceOptions() const;
    // The Source options of a feed whose source is `stored`: `device` (the
    // list above), then the stored source when the device does not offer it
    // now, as "Audio Input <n> (not present)". The dropdown then shows the
    // stored source, and only another choice replaces it.
    static SourceOptions keepingStoredSource(SourceOptions device, std::optional<std::int64_t> stored);
    // The Source cell's help: the stored source said to be missing from the
    // device when `device` does not offer it.
    static QString sourceHelp(const SourceOptions& device, std::optional<std::int64_t> stored);
    // +12.0 … −20.0.
    static LevelOptions levelOptions();

    // The row of feed `index`; a blank row outside the list.
    ProgramFeedRowLook row(std::size_t index) const;

    // The source chosen in row `index`. Choosing the stored source again
    // changes nothing (OFF chosen again never clears a default feed).
    void setSource(std::size_t index, std::optional<std::int64_t> source);
    void setLevel(std::size_t index, std::int64_t levelDB);
    // Keeps the first 24 characters.
    void setName(std::size_t index, const QString& name);
    // Makes a sourced feed the server default; nothing for one without a source.
    void chooseServerDefault(std::size_t index);

    // The spacing between the list and the permissions panel below it.
    static constexpr int sectionSpacing = 14;

    // The list's height on a page `pageHeight` high (inside its padding):
    // 120 at least, else (pageHeight − 14) / 2.35.
    static double sectionHeight(double pageHeight);

private:
    PageModel& model_;
};

}  // namespace rudodivo::ui
