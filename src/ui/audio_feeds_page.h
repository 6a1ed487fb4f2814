#pragma once

// The Audio Feeds page: the program-feed list (the 128 feeds with their
// server-default radio, source, input level and name) above the feed
// permissions panel (a toolbar with the user filter, Copy Feeds, Paste
// Feeds and Clear Patch, the readout line, the users-by-feeds grid and its
// legend). A thin view over ProgramFeedListModel and FeedPermissionsModel:
// it redraws after every change of the server model (on the main loop's
// next turn) and the panel again after every change of the page's own
// state (at once). The list takes max(120, (H − 14) / 2.35) of the page's
// height H inside its padding; the panel the rest. While on screen it
// holds the application's Ctrl+C / Ctrl+V keys for copying and pasting a
// user's feed set.
//
// Main thread. The model outlives the page.

#include <QWidget>

#include <cstddef>

#include "ui/feed_permissions_model.h"
#include "ui/program_feed_list_model.h"

class QLabel;

namespace rudodivo::ui {

class FeedLegend;
class FeedMatrixView;
class FormControlButton;
class KeyHintButton;
class ProgramFeedRow;
class TableCard;
class TableScroller;
class UserFilterField;

class AudioFeedsPage : public QWidget {
    Q_OBJECT
public:
    explicit AudioFeedsPage(PageModel& model, QWidget* parent = nullptr);
    ~AudioFeedsPage() override;

    FeedPermissionsModel& permissions() { return permissions_; }
    ProgramFeedListModel& feedList() { return feedList_; }

    // --- For tests and tools -----------------------------------------------
    QWidget* programFeedsSection() const { return section_; }
    TableScroller* feedsTable() const { return table_; }
    // The row showing feed `index`, when it is in view.
    ProgramFeedRow* feedRow(std::size_t index) const;
    UserFilterField* filterField() const { return filter_; }
    KeyHintButton* copyButton() const { return copy_; }
    KeyHintButton* pasteButton() const { return paste_; }
    FormControlButton* clearPatchButton() const { return clear_; }
    QLabel* readoutLabel() const { return readout_; }
    FeedMatrixView* matrix() const { return matrix_; }
    FeedLegend* legend() const { return legend_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildProgramFeeds();
    QWidget* buildPermissions();
    QLayout* buildToolbar();
    void fitSections();
    void refreshFeeds();
    void refreshPermissions();

    ProgramFeedListModel feedList_;
    FeedPermissionsModel permissions_;
    ProgramFeedListModel::SourceOptions sources_;  // worked out once per redraw
    QWidget* section_ = nullptr;
    QWidget* panel_ = nullptr;
    TableScroller* table_ = nullptr;
    UserFilterField* filter_ = nullptr;
    KeyHintButton* copy_ = nullptr;
    KeyHintButton* paste_ = nullptr;
    FormControlButton* clear_ = nullptr;
    QLabel* readout_ = nullptr;
    FeedMatrixView* matrix_ = nullptr;
    TableCard* matrixCard_ = nullptr;
    FeedLegend* legend_ = nullptr;
};

}  // namespace rudodivo::ui
