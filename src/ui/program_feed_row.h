#pragma once

// One row of the Audio Feeds page's program-feed list, and the list's
// header: the feed's number, its server-default radio, its Source dropdown
// (a stored source the input device does not offer now stays in its list,
// shown in amber as not present), its input level (a dropdown while the feed has a source, the kept level as
// dimmed text while it has none) and its name field. The row reads and
// writes through the page's ProgramFeedListModel; it keeps no copy of the
// feed. Rows have no selection, hover or click of their own: only their
// controls react. Odd feed indexes (feeds 2, 4, …) are striped.
//
// Rows are slots the table reuses: show() gives one a feed index. Main
// thread. The list model outlives the row.

#include <QLabel>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/program_feed_list_model.h"
#include "ui/table_rules.h"

namespace rudodivo::ui {

class RowField;
class ServerDefaultRadio;
template <class T>
class RowDropdown;

// Column widths of the list, logical pixels; the name takes the rest.
namespace ProgramFeedColumns {
inline constexpr int number = 52;
inline constexpr int serverDefault = 110;
inline constexpr int source = 236;
inline constexpr int level = 118;
inline constexpr int sourceDropdown = 216;
inline constexpr int levelDropdown = 74;
inline constexpr int nameSidePadding = 12;
}  // namespace ProgramFeedColumns

// The header band's five titles (28 px high, strong column rules).
QWidget* programFeedsHeader();

class ProgramFeedRow : public TableRow {
    Q_OBJECT
public:
    explicit ProgramFeedRow(ProgramFeedListModel& list);

    // Shows feed `index` with the Source options of this redraw.
    void show(std::size_t index, const ProgramFeedListModel::SourceOptions& sources);

    // --- For tests and tools -----------------------------------------------
    std::size_t index() const { return index_; }
    QLabel* numberLabel() const { return number_; }
    ServerDefaultRadio* radio() const { return radio_; }
    RowDropdown<std::optional<std::int64_t>>* sourceDropdown() const { return source_; }
    // The level dropdown and the text standing in for it; one is shown.
    RowDropdown<std::int64_t>* levelDropdown() const { return level_; }
    QLabel* keptLevel() const { return keptLevel_; }
    RowField* nameField() const { return name_; }

private:
    void buildCells();
    ProgramFeedRowLook look() const { return list_.row(index_); }

    ProgramFeedListModel& list_;
    std::size_t index_ = 0;
    QLabel* number_ = nullptr;
    ServerDefaultRadio* radio_ = nullptr;
    RowDropdown<std::optional<std::int64_t>>* source_ = nullptr;
    QWidget* levelCell_ = nullptr;
    RowDropdown<std::int64_t>* level_ = nullptr;
    QLabel* keptLevel_ = nullptr;
    RowField* name_ = nullptr;
};

}  // namespace rudodivo::ui
