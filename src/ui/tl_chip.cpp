/*
 * Draws a small checkable-looking letter button and runs a caller-supplied action when it is
 * clicked. show() stores the grant, the frozen flag and the action and schedules a repaint;
 * paintEvent() turns the stored grant into colours through chipColors(). The kind, talk or listen,
 * is fixed at construction, while the rest can be replaced by show() as often as the row is
 * rendered.
 */
#include "ui/tl_chip.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double chipCornerRadius = 4;
constexpr double chipLetterSize = 11;
constexpr double chipLetterKerning = 0.2;

// Replaces the alpha instead of scaling it, and works on a copy, so the theme's own colour stays
// as it is.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

}  // namespace

ChipColors chipColors(bool isTalk, ChannelGrant grant)
{
    // Denied is tested before the kind, so a denied talk chip and a denied listen chip look the
    // same.
    if (grant == ChannelGrant::denied)
        return {Theme::RowOpaque::chipOff(), withOpacity(Qt::white, 0.1), QColor::fromRgbF(0.486f, 0.51f, 0.545f)};
    if (isTalk)
        return {withOpacity(Theme::red(), 0.92), Theme::red(), Qt::white};
    return {withOpacity(Theme::green(), 0.9), Theme::green(), QColor::fromRgbF(0.043f, 0.102f, 0.067f)};
}

TLChip::TLChip(const QString& letter, bool isTalk, QWidget* parent) : QAbstractButton(parent), isTalk_(isTalk)
{
    setText(letter);
    setFixedSize(chipWidth, chipHeight);
    QFont font = designFont(chipLetterSize, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, chipLetterKerning);
    setFont(font);
    takeFocusByKeyboard(*this);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The frozen flag is tested here as well as in the mouse handlers, because Space reaches
        // clicked without passing through them.
        if (!frozen_ && action_) {
            const auto action = action_;  // the action may re-render this chip
            action();
        }
    });
}

void TLChip::show(ChannelGrant grant, bool frozen, const QString& help, std::function<void()> action)
{
    grant_ = grant;
    frozen_ = frozen;
    action_ = std::move(action);
    setToolTip(help);
    setCursor(frozen ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

void TLChip::mousePressEvent(QMouseEvent* event)
{
    // Accepting without the base call means the button is never pressed down, so no click follows,
    // and the event does not travel on to the row, which would select itself.
    if (frozen_) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void TLChip::mouseReleaseEvent(QMouseEvent* event)
{
    if (frozen_) {
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void TLChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ChipColors colors = chipColors(isTalk_, grant_);
    paintControlFace(painter, rect(), chipCornerRadius, colors.fill, colors.border);
    painter.setFont(font());
    painter.setPen(colors.letter);
    painter.drawText(rect(), Qt::AlignCenter, text());
    paintFocusRingIfFocused(painter, *this, rect(), chipCornerRadius);
}

}  // namespace rudodivo::ui
