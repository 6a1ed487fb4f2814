/*
 * Turns the configuration and the listed accounts into a FeedMatrixModel and words its texts.
 * buildFeedMatrixModel makes the per-feed columns first, because the cell states of every account
 * depend on which feeds have a source. Names and tooltips are copied into the model, so it does
 * not refer back to the accounts afterwards. feedCellReadout later joins those stored texts with
 * the state of one cell.
 */
#include "ui/feed_matrix_model.h"

namespace rudodivo::ui {

std::optional<FeedCellState> FeedMatrixModel::state(FeedCell cell) const
{
    if (cell.row < 0 || cell.column < 0 || cell.row >= rowCount())
        return std::nullopt;
    const std::vector<FeedCellState>& row = states[static_cast<std::size_t>(cell.row)];
    // Checked against this row's own length, since each row is a separate vector and need not
    // match the column count.
    if (static_cast<std::size_t>(cell.column) >= row.size())
        return std::nullopt;
    return row[static_cast<std::size_t>(cell.column)];
}

FeedCellState feedCellState(const UserAccount& user, std::int64_t feed, bool sourced)
{
    // The order of the tests decides: a default feed that is not among the allowed ones is
    // notAllowed, and an allowed default feed without a source is allowedOff.
    if (!user.allowedFeeds.contains(feed))
        return FeedCellState::notAllowed;
    if (!sourced)
        return FeedCellState::allowedOff;
    return user.defaultFeed == feed ? FeedCellState::personalDefault : FeedCellState::allowed;
}

QString feedTooltip(const FeedConfig& feed, std::size_t index)
{
    const QString name =
        feed.name.empty() ? QStringLiteral("Feed %1").arg(index + 1) : QString::fromStdString(feed.name);
    if (feed.source)
        return name + QStringLiteral(" \u00B7 Audio Input ") + QString::number(*feed.source);
    return name + QStringLiteral(" \u00B7 OFF");
}

FeedMatrixModel buildFeedMatrixModel(const AdminConfig& config, const std::vector<const UserAccount*>& listed,
                                     const std::optional<Uuid>& selectedID)
{
    FeedMatrixModel model;
    const std::size_t feeds = config.feeds.size();
    model.sourced.reserve(feeds);
    model.feedTooltips.reserve(feeds);
    for (std::size_t f = 0; f < feeds; ++f) {
        model.sourced.push_back(config.feeds[f].source.has_value());
        model.feedTooltips.push_back(feedTooltip(config.feeds[f], f));
    }
    model.userNames.reserve(listed.size());
    model.mutedNames.reserve(listed.size());
    model.states.reserve(listed.size());
    for (std::size_t row = 0; row < listed.size(); ++row) {
        // Dereferenced without a check, so the list must hold no null pointers.
        const UserAccount& user = *listed[row];
        const bool unnamed = user.username.empty();
        model.userNames.push_back(unnamed ? QStringLiteral("User %1").arg(row + 1)
                                          : QString::fromStdString(user.username));
        model.mutedNames.push_back(unnamed);
        // Starts as all notAllowed, then visits just the account's own feeds. With 4 feeds, the
        // indexes -1 and 4 are skipped.
        std::vector<FeedCellState> states(feeds, FeedCellState::notAllowed);
        for (const std::int64_t feed : user.allowedFeeds) {
            const auto column = static_cast<std::size_t>(feed);
            if (feed >= 0 && column < feeds)
                states[column] = feedCellState(user, feed, model.sourced[column]);
        }
        model.states.push_back(std::move(states));
        // The first row with the selected ID wins if an account is listed twice.
        if (selectedID && !model.selectedRow && user.id == *selectedID)
            model.selectedRow = static_cast<int>(row);
    }
    return model;
}

QString feedCellStateText(FeedCellState state)
{
    switch (state) {
    case FeedCellState::notAllowed:
        return QStringLiteral("not allowed");
    case FeedCellState::allowed:
        return QStringLiteral("allowed");
    case FeedCellState::allowedOff:
        return QStringLiteral("allowed \u00B7 source OFF (no audio until a source is set)");
    case FeedCellState::personalDefault:
        return QStringLiteral("personal default");
    }
    return {};
}

QString feedCellReadout(const FeedMatrixModel& model, FeedCell cell)
{
    const std::optional<FeedCellState> state = model.state(cell);
    // A state proves the row and column are not negative, which the casts below rely on. The other
    // two tests guard the name and tooltip lists, whose lengths may differ from that of states.
    if (!state || cell.row >= model.labelCount() || cell.column >= model.columnCount())
        return {};
    // One arg call with all three texts substitutes in a single pass, so a user name containing
    // "%2" stays as typed; chained calls would replace it.
    return QStringLiteral("%1 \u2192 %2 \u2014 %3")
        .arg(model.userNames[static_cast<std::size_t>(cell.row)],
             model.feedTooltips[static_cast<std::size_t>(cell.column)], feedCellStateText(*state));
}

}  // namespace rudodivo::ui
