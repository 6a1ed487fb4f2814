/*
 * Builds the frame of the settings window and keeps it in step with the model's flags. refresh()
 * is the centre: it reads the flags once, swaps the loading line and the page when loading starts
 * or ends, and updates the enabled state, lock shield and status line. Page choices, the lock
 * button and the window's showing all end in refresh(). Remembered flags let it act on changes,
 * not on every call.
 */
#include "ui/settings_root_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/card_layout.h"
#include "ui/design_font.h"
#include "ui/header_band.h"
#include "ui/lock_shield.h"
#include "ui/sidebar_view.h"
#include "ui/table_rules.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int statusPadding = 8;
constexpr int spinnerWidth = 48;

// An indeterminate spinner and a text beside it.
QWidget* spinnerLine(const QString& text, QLabel** label)
{
    // Made without a parent: the caller must put it in a layout or give it one. `label` may be
    // null when the text will not change later.
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(statusPadding, statusPadding, statusPadding, statusPadding);
    auto* spinner = new QProgressBar(line);
    // An empty range of 0 to 0 is how QProgressBar is told to show motion instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(spinnerWidth, 6);
    auto* caption = new QLabel(text, line);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(designFont(Theme::bodyFontSize));
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    layout->addWidget(caption, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    if (label != nullptr)
        *label = caption;
    return line;
}

// The page area: its one child page fills it, and the lock shield (a child
// that follows its size) lies over that page.
class PageArea final : public QWidget {
public:
    explicit PageArea(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    void replacePage(QWidget* old, QWidget* page)
    {
        // The old page may still be handling the event that led here, so it is deleted later, from
        // the event loop. Hiding it keeps it from showing beside its successor until then.
        if (old != nullptr) {
            layout()->removeWidget(old);
            old->deleteLater();
            old->hide();
        }
        layout()->addWidget(page);
    }
};

}  // namespace

QWidget* placeholderPage(AdminPage page)
{
    auto* cards = new CardPage;
    auto* card = new SettingsCard(headerTitle(page));
    card->add(new CardRow(QStringLiteral("This page arrives with a later build of the server."), nullptr));
    cards->add(card);
    return cards;
}

QString SettingsRootView::statusText(const ShellFlags& flags)
{
    // Quitting takes precedence over the text of an operation still running.
    if (flags.isTerminating)
        return QString::fromUtf8(quittingText);
    return QString::fromStdString(flags.configOperationStatus);
}

SettingsRootView::SettingsRootView(ShellModel& model, AdminPage initialPage, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)), page_(initialPage)
{
    // A default in Options doesn't help a caller that passes an empty factory, and calling that
    // would throw.
    if (!options_.pages)
        options_.pages = placeholderPage;
    sidebar_ = new SidebarView(
        page_, [this](AdminPage chosen) { selectPage(chosen); }, options_.version, options_.makerPage, this);
    header_ = new HeaderBand(
        page_, [this] { return model_.flags().isUILocked; },
        [this](bool locked) {
            // `locked` is the state the button was in when clicked, so a locked interface leads to
            // the unlock prompt. The refresh afterwards shows whatever the prompt led to.
            if (locked)
                model_.promptUnlock();
            else
                model_.promptLock();
            refresh();
        },
        this);
    pageArea_ = new PageArea(this);
    status_ = spinnerLine(QString(), &statusLabel_);
    status_->setParent(this);
    status_->hide();

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(header_);
    right->addWidget(pageArea_, 1);
    right->addWidget(status_);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(sidebar_);
    root->addWidget(new Hairline(true, false, this));
    root->addLayout(right, 1);

    // Both are set before the first page is made: showPageWidget reads shownLoading_, and the
    // refresh after it would otherwise see a change and build the page twice.
    const ShellFlags flags = model_.flags();
    wasBusy_ = flags.isConfigBusy;
    shownLoading_ = flags.isConfigLoading;
    showPageWidget();
    refresh();
}

void SettingsRootView::selectPage(AdminPage page)
{
    // Choosing the current page again also makes it anew. During loading only the choice is kept,
    // and its page is built when loading ends. The refresh gives the new widget its enabled state.
    page_ = page;
    sidebar_->showSelection(page);
    header_->showPage(page);
    showPageWidget();
    refresh();
}

void SettingsRootView::showPageWidget()
{
    QWidget* old = pageWidget_;
    if (shownLoading_) {
        pageWidget_ = spinnerLine(QString::fromUtf8(loadingText), nullptr);
    } else {
        pageWidget_ = options_.pages(page_);
    }
    static_cast<PageArea*>(pageArea_)->replacePage(old, pageWidget_);
    // A newly added child is stacked above its siblings, so the shield has to be raised over it
    // again.
    if (shield_ != nullptr)
        shield_->raise();
}

void SettingsRootView::refresh()
{
    const ShellFlags flags = model_.flags();
    if (flags.isConfigLoading != shownLoading_) {
        shownLoading_ = flags.isConfigLoading;
        showPageWidget();
    }
    pageWidget_->setEnabled(!flags.isConfigBusy && !flags.isConfigLoading);
    showLockState(flags.isUILocked);
    showStatus(statusText(flags));
    const bool busyEnded = wasBusy_ && !flags.isConfigBusy;
    // Stored before the calls below, so a refresh they might cause doesn't take the same end of an
    // operation for a second one.
    wasBusy_ = flags.isConfigBusy;
    if (busyEnded) {
        model_.applyDockPolicy();
        model_.reconcileLoginItem();
    }
}

void SettingsRootView::showLockState(bool locked)
{
    header_->lockButton()->showState(locked);
    // The null checks make repeated calls with the same state harmless: one shield is made per
    // locked spell, and the pointer is cleared before its deferred deletion.
    if (locked && shield_ == nullptr) {
        shield_ = new LockShield(pageArea_, options_.beep);
        shield_->show();
        shield_->raise();
    } else if (!locked && shield_ != nullptr) {
        shield_->hide();
        shield_->deleteLater();
        shield_ = nullptr;
    }
}

void SettingsRootView::showStatus(const QString& text)
{
    statusLabel_->setText(text);
    status_->setVisible(!text.isEmpty());
}

QLabel* SettingsRootView::statusLabel() const
{
    // Asks whether the line would show if this view did, so the answer holds even before the
    // window is on screen.
    return status_->isVisibleTo(const_cast<SettingsRootView*>(this)) ? statusLabel_ : nullptr;
}

void SettingsRootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window;
    // the set-up below is for shows made by the application. It ends with a refresh so that a lock
    // it applied is visible.
    if (event->spontaneous())
        return;
    model_.applyDockPolicy();
    model_.applyLaunchLockArgument();
    model_.reconcileLoginItem();
    refresh();
}

void SettingsRootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::background());
}

}  // namespace rudodivo::ui
