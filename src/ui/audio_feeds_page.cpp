/*
 * Shows the program feeds above the feed permissions and keeps both in step with their models. The
 * builders make the widgets once; after that, controls and grid only call into the models, and the
 * refresh methods read the models back into the widgets. The page has no layout of its own, so
 * fitSections places both sections again after a resize or a layout request. The copy and paste
 * keys are armed on show and released on hide, or in the destructor if the page is still visible
 * then.
 */
#include "ui/audio_feeds_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ui/copy_paste_keys.h"
#include "ui/design_font.h"
#include "ui/design_label.h"
#include "ui/elided_line.h"
#include "ui/feed_legend.h"
#include "ui/feed_matrix_view.h"
#include "ui/form_control_button.h"
#include "ui/key_hint_button.h"
#include "ui/program_feed_row.h"
#include "ui/table_card.h"
#include "ui/table_scroller.h"
#include "ui/theme.h"
#include "ui/user_filter_field.h"

namespace rudodivo::ui {

namespace {

// The page's padding: top, leading, bottom, trailing.
constexpr int feedsPageTop = 14;
constexpr int feedsPageSide = 20;
constexpr int feedsPageBottom = 16;
constexpr int sectionTitleGap = 8;
constexpr int feedsToolbarSpacing = 12;
constexpr int toolbarGap = 8;  // below the toolbar
constexpr int readoutHeight = 20;
constexpr int readoutGap = 6;  // below the readout line
constexpr int legendGap = 8;   // above the legend
constexpr double readoutFontSize = 12;

const QString copyFeedsHelp =
    QStringLiteral("Copy the selected user's allowed feeds and their personal default feed (Ctrl+C)");

QLabel* sectionTitle(const QString& text)
{
    return designLabel(text, designFont(Theme::sectionTitleFontSize, QFont::DemiBold), Theme::sectionTitle());
}

}  // namespace

AudioFeedsPage::AudioFeedsPage(PageModel& model, QWidget* parent)
    : QWidget(parent), feedList_(model), permissions_(model)
{
    // The two sections are placed by fitSections, not by a layout: the
    // list's height follows the page's, and a layout would make it the
    // page's minimum, so a page once tall could never be made short again.
    buildProgramFeeds()->setParent(this);
    panel_ = buildPermissions();
    panel_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    permissions_.setOnStateChange([this] { refreshPermissions(); });
    model.observe(this, [this] {
        refreshFeeds();
        refreshPermissions();
    });
    // Both builders must have run by now: the refreshes and fitSections use the pointers they set,
    // with no null check.
    refreshFeeds();
    refreshPermissions();
    fitSections();
}

AudioFeedsPage::~AudioFeedsPage()
{
    // Once this destructor has run, hiding the widget no longer reaches this class's hideEvent, so
    // keys whose handlers capture this page have to be released here. A hidden page has already
    // released them, and since disarm() names no owner, it leaves alone whatever may have been
    // armed since.
    if (isVisible())
        CopyPasteKeys::disarm();
}

QWidget* AudioFeedsPage::buildProgramFeeds()
{
    // The first function makes a row and the second fills it for a feed index. Rows read the
    // shared sources_ instead of each asking the model for the options.
    table_ = new TableScroller(
        TableMetricsOf::programFeeds, programFeedsHeader(), 0, [this] { return new ProgramFeedRow(feedList_); },
        [this](QWidget* row, std::int64_t index) {
            static_cast<ProgramFeedRow*>(row)->show(static_cast<std::size_t>(index), sources_);
        });
    section_ = new QWidget;
    auto* layout = new QVBoxLayout(section_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(sectionTitleGap);
    layout->addWidget(sectionTitle(QStringLiteral("Program Feeds")));
    layout->addWidget(new TableCard(table_), 1);
    return section_;
}

QLayout* AudioFeedsPage::buildToolbar()
{
    // The field gets no text of its own to keep: it reads the query from the permissions model and
    // writes typed text back there.
    filter_ = new UserFilterField(
        {[this] { return permissions_.query(); }, [this](const QString& typed) { permissions_.setQuery(typed); }});
    copy_ = new KeyHintButton(QStringLiteral("Copy Feeds"), QStringLiteral("Ctrl+C"));
    copy_->setToolTip(copyFeedsHelp);
    connect(copy_, &QAbstractButton::clicked, this, [this] { permissions_.copySelected(); });
    paste_ = new KeyHintButton(QStringLiteral("Paste Feeds"), QStringLiteral("Ctrl+V"));
    connect(paste_, &QAbstractButton::clicked, this, [this] { permissions_.pasteFeeds(); });
    clear_ = new FormControlButton(QStringLiteral("Clear Patch"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { permissions_.clearPatch(); });

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(feedsToolbarSpacing);
    toolbar->addWidget(sectionTitle(QStringLiteral("Feed permissions")));
    toolbar->addWidget(filter_);
    toolbar->addWidget(copy_);
    toolbar->addWidget(paste_);
    toolbar->addWidget(clear_);
    toolbar->addStretch(1);
    return toolbar;
}

QWidget* AudioFeedsPage::buildPermissions()
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buildToolbar());
    layout->addSpacing(toolbarGap);
    readout_ = new ElidedLine(QString(), designFont(readoutFontSize), Theme::muted());
    readout_->setFixedHeight(readoutHeight);
    // Ignored takes the text's width out of the panel's minimum, so a long readout cannot widen
    // the page.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(readout_);
    layout->addSpacing(readoutGap);
    matrix_ = new FeedMatrixView;
    // The callbacks are matched by position. The first three share one signature, as do the fourth
    // and fifth, so swapping two of them would still compile while, say, a deny ran as an allow.
    matrix_->setCallbacks({
        [this](int row, int column) { permissions_.allow(row, column); },
        [this](int row, int column) { permissions_.deny(row, column); },
        [this](int row, int column) { permissions_.makeDefault(row, column); },
        [this](int row) { permissions_.clearDefault(row); },
        [this](int row) { permissions_.selectRow(row); },
        [this](const QString& readout) { permissions_.hover(readout); },
    });
    matrixCard_ = new TableCard(matrix_);
    layout->addWidget(matrixCard_, 1);
    layout->addSpacing(legendGap);
    legend_ = new FeedLegend;
    layout->addWidget(legend_);
    return panel;
}

ProgramFeedRow* AudioFeedsPage::feedRow(std::size_t index) const
{
    // The cast holds because the table's row maker creates nothing but ProgramFeedRow.
    return static_cast<ProgramFeedRow*>(table_->rowWidget(static_cast<std::int64_t>(index)));
}

void AudioFeedsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    CopyPasteKeys::arm([this] { permissions_.copySelected(); }, [this] { permissions_.pasteFeeds(); });
    permissions_.appear();
}

void AudioFeedsPage::hideEvent(QHideEvent* event)
{
    CopyPasteKeys::disarm();
    QWidget::hideEvent(event);
}

void AudioFeedsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitSections();
}

QSize AudioFeedsPage::minimumSizeHint() const
{
    const QSize panel = panel_->minimumSizeHint();
    // Counts the list at its smallest height, not its present one, so a page that has grown tall
    // can shrink again. The width is that of the wider section plus 20 px on each side.
    const int sectionMinimum = static_cast<int>(ProgramFeedListModel::sectionHeight(0));
    return {2 * feedsPageSide + std::max(panel.width(), section_->minimumSizeHint().width()),
            feedsPageTop + sectionMinimum + ProgramFeedListModel::sectionSpacing + panel.height() + feedsPageBottom};
}

QSize AudioFeedsPage::sizeHint() const
{
    return minimumSizeHint();
}

bool AudioFeedsPage::event(QEvent* event)
{
    // A section asking for another minimum size: the page's changes with it.
    if (event->type() == QEvent::LayoutRequest) {
        // No layout passes a section's new minimum on, so updateGeometry reports it to the page's
        // parent. The sections are also placed at once, since the page's own size may stay the
        // same and bring no resize event.
        updateGeometry();
        fitSections();
    }
    return QWidget::event(event);
}

void AudioFeedsPage::fitSections()
{
    const QRect inside = rect().marginsRemoved(QMargins(feedsPageSide, feedsPageTop, feedsPageSide, feedsPageBottom));
    // By the formula in the header, a page 600 px high has 570 inside its padding, and (570 − 14)
    // / 2.35 = 236.6 rounds to a list of 237.
    const int listHeight = static_cast<int>(std::lround(ProgramFeedListModel::sectionHeight(inside.height())));
    section_->setGeometry(inside.left(), inside.top(), inside.width(), listHeight);
    const int panelTop = inside.top() + listHeight + ProgramFeedListModel::sectionSpacing;
    // QRect::bottom() is the last row inside, hence the + 1: at a page height of 600 it is 583 and
    // the edge is 584. When the page is too short for the list, the panel gets height 0 rather
    // than a negative one.
    panel_->setGeometry(inside.left(), panelTop, inside.width(), std::max(0, inside.bottom() + 1 - panelTop));
}

void AudioFeedsPage::refreshFeeds()
{
    // The options come first, because updateRows may fill rows, and these read sources_.
    sources_ = feedList_.sourceOptions();
    table_->updateRows(static_cast<std::int64_t>(feedList_.feedCount()));
}

void AudioFeedsPage::refreshPermissions()
{
    filter_->refresh();
    copy_->setEnabled(permissions_.canCopy());
    paste_->setEnabled(permissions_.canPaste());
    paste_->setToolTip(permissions_.pasteHelp());
    clear_->setEnabled(permissions_.canClearPatch());
    clear_->setToolTip(permissions_.clearPatchHelp());
    readout_->setText(permissions_.readoutLine());
    // The grid gets its new model before its size hint is read, as the card's maximum width below
    // depends on the new contents.
    matrix_->setModel(permissions_.matrixModel());
    // Never wider than the grid and its scroller: a short grid keeps to the left.
    matrixCard_->setMaximumWidth(matrix_->sizeHint().width());
}

}  // namespace rudodivo::ui
