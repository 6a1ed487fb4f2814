/*
 * Lays out and paints the strip above a page: two labels on the left and the lock button on the
 * right. showPage() stores the whole subtitle in fullSubtitle_, and elideSubtitle() cuts the
 * visible text from it again after each resize, so a widened band gets its words back. The lock
 * button paints from locked_, which showState() sets. A press reads the live state through
 * isLocked_ and hands it to onPress_; the button itself changes no lock.
 */
#include "ui/header_band.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/design_label.h"
#include "ui/focus_ring.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double headerTitleFontSize = 17;
constexpr double headerSubtitleFontSize = 13;
constexpr int headerTitleSpacing = 3;
constexpr int headerTextBottomPadding = 12;
constexpr int headerLockBottomPadding = 6;
constexpr int headerLeadingPadding = 20;
constexpr int headerTrailingPadding = 16;
constexpr int headerSpacing = 12;

}  // namespace

// Built at the first call and kept until the program ends, so the reference stays valid.
const QColor& lockedOrange()
{
    static const QColor orange(0xFF, 0x9F, 0x0A);
    return orange;
}

LockButton::LockButton(std::function<bool()> isLocked, std::function<void(bool locked)> onPress, QWidget* parent)
    : HoverButton(false, parent), isLocked_(std::move(isLocked)), onPress_(std::move(onPress))
{
    setFixedSize(side, side);
    takeFocusByKeyboard(*this);
    // Starts with the unlocked face without asking isLocked_; the owner shows any other state
    // through showState().
    showState(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The state now, not the face's: the model may have changed since.
        const bool locked = isLocked_();
        // The face is put right before the callback, so the button agrees with the value the
        // callback is given.
        showState(locked);
        onPress_(locked);
    });
}

void LockButton::showState(bool locked)
{
    // Face, tooltip and accessible name change together. The accessible name tells what a press
    // does, not the state: "Unlock interface" while locked.
    locked_ = locked;
    setToolTip(QString::fromUtf8(locked ? lockedTooltip : unlockedTooltip));
    setAccessibleName(locked ? QStringLiteral("Unlock interface") : QStringLiteral("Lock interface"));
    update();
}

void LockButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSymbol(painter, rect(), locked_ ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"), symbolSize,
                locked_ ? lockedOrange() : Theme::muted(), 1.3);
    // Drawn last, so the ring lies over the symbol.
    paintFocusRingIfFocused(painter, *this, rect(), controlCornerRadius);
}

HeaderBand::HeaderBand(AdminPage page, std::function<bool()> isLocked, std::function<void(bool locked)> onLockPress,
                       QWidget* parent)
    : QWidget(parent),
      title_(designLabel(QString(), designFont(headerTitleFontSize, QFont::DemiBold), Theme::text(), this)),
      subtitle_(designLabel(QString(), designFont(headerSubtitleFontSize, QFont::Normal), Theme::muted(), this)),
      lock_(new LockButton(std::move(isLocked), std::move(onLockPress), this))
{
    setFixedHeight(static_cast<int>(Theme::headerBandHeight));
    // Ignored makes the layout disregard the text's own width, so a long subtitle cannot force the
    // band wider and the label shrinks to the room elideSubtitle() then cuts to.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(headerTitleSpacing);
    texts->setContentsMargins(0, 0, 0, headerTextBottomPadding);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);

    auto* lockColumn = new QVBoxLayout;
    lockColumn->setContentsMargins(0, 0, 0, headerLockBottomPadding);
    lockColumn->addWidget(lock_);

    auto* row = new QHBoxLayout(this);
    // With the band 65 px high, the bottom paddings put the end of the texts at y 53 and the 44 px
    // button between y 15 and 59.
    row->setContentsMargins(headerLeadingPadding, 0, headerTrailingPadding, 0);
    row->setSpacing(headerSpacing);
    row->addLayout(texts, 1);
    // setAlignment() only finds a layout already added to the row, so it has to follow
    // addLayout().
    row->setAlignment(texts, Qt::AlignBottom);
    row->addLayout(lockColumn);
    row->setAlignment(lockColumn, Qt::AlignBottom);
    showPage(page);
}

void HeaderBand::showPage(AdminPage page)
{
    title_->setText(headerTitle(page));
    fullSubtitle_ = subtitle(page);
    elideSubtitle();
}

void HeaderBand::elideSubtitle()
{
    // A label without width gets the whole text, since eliding to 0 would leave nothing readable.
    const int available = std::max(0, subtitle_->width());
    subtitle_->setText(QFontMetrics(subtitle_->font())
                           .elidedText(fullSubtitle_, Qt::ElideRight, available > 0 ? available : QWIDGETSIZE_MAX));
    subtitle_->setToolTip(fullSubtitle_);
}

void HeaderBand::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout has already given the label its new width when this event arrives.
    elideSubtitle();
}

void HeaderBand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface());
    // Painted over the surface colour, on the last pixel row: y 64 in a band 65 px high.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::hairline());
}

}  // namespace rudodivo::ui
