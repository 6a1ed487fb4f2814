#pragma once

// What the feed permission grid shows, as a plain snapshot the grid view
// reads (FeedMatrixView knows nothing of the configuration): one row per
// listed account, one column per program feed, the state of every cell,
// and the texts of the row labels, column tooltips and hover readout.
// Rows are positions in the page's filtered account list; columns are feed
// indexes (0-based positions in the feed list, shown from 1).
//
// Pure values and functions; main thread in practice.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.h"
#include "config/admin_config.h"

namespace rudodivo::ui {

enum class FeedCellState : std::uint8_t {
    notAllowed,       // the feed is not among the account's allowed feeds
    allowed,          // allowed, the feed has a source, not the account's default
    allowedOff,       // allowed, but the feed has no source (wins over default)
    personalDefault,  // allowed, with a source, and the account's default feed
};

// One cell: a row of the grid and a feed index.
struct FeedCell {
    int row = 0;
    int column = 0;
    bool operator==(const FeedCell&) const = default;
};

// A hand-made model keeps userNames, mutedNames and states one per row, and
// feedTooltips, sourced and every list of states one per column: the view
// counts rows by userNames (labels, size) or states (cells) and columns by
// feedTooltips.
struct FeedMatrixModel {
    std::vector<QString> userNames;  // row labels
    std::vector<bool> mutedNames;    // the label is the stand-in of an empty user name
    std::vector<std::vector<FeedCellState>> states;
    std::vector<QString> feedTooltips;  // "<name> · Audio Input <n>" or "<name> · OFF"
    std::vector<bool> sourced;          // the feed has an input source
    std::optional<int> selectedRow;

    int rowCount() const { return static_cast<int>(states.size()); }
    int labelCount() const { return static_cast<int>(userNames.size()); }
    int columnCount() const { return static_cast<int>(feedTooltips.size()); }
    // The state of a cell, none outside the model.
    std::optional<FeedCellState> state(FeedCell cell) const;

    bool operator==(const FeedMatrixModel&) const = default;
};

// The snapshot for `config`, the listed accounts in order and the selected
// account: a feed counts as sourced when its input source is set (a hosted
// source alone does not count here); indexes an account holds that name no
// feed show nowhere; the selected row is none while the selected account
// is not listed.
FeedMatrixModel buildFeedMatrixModel(const AdminConfig& config, const std::vector<const UserAccount*>& listed,
                                     const std::optional<Uuid>& selectedID);

// The state of one feed for one account (the rules of buildFeedMatrixModel).
FeedCellState feedCellState(const UserAccount& user, std::int64_t feed, bool sourced);

// "<feed name> · Audio Input <n>" or "<feed name> · OFF"; an empty name is
// "Feed <index + 1>".
QString feedTooltip(const FeedConfig& feed, std::size_t index);

// "not allowed", "allowed", … as the readout names a state.
QString feedCellStateText(FeedCellState state);

// "<user> → <feed tooltip> — <state>" for a cell inside the model, else empty.
QString feedCellReadout(const FeedMatrixModel& model, FeedCell cell);

}  // namespace rudodivo::ui
