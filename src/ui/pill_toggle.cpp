/*
 * Draws the switch and flips it through its binding. The widget holds no on/off state of its own:
 * isOn() asks the binding each time, flip() writes the opposite, and paintEvent() picks the
 * colours from pillColors() by what isOn() says. Painting and the row look's hit test share
 * pillRect(), so they agree on where the capsule lies.
 */
#include "ui/pill_toggle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double labelGap = 8;
constexpr double knobPadding = 2;
constexpr double labelFontSize = 13.5;
constexpr double pillDisabledTextOpacity = 0.38;

QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

QColor faded(QColor c, double opacity)
{
    c.setAlphaF(float(opacity));
    return c;
}

}  // namespace

PillColors pillColors(PillLook look, bool enabled, bool on)
{
    const double shadow = on ? 0.24 : 0.14;
    // The row look returns before `enabled` is read, so a disabled row switch keeps its normal
    // colours.
    if (look == PillLook::row) {
        return {on ? Theme::accent() : Theme::RowOpaque::pillOff(), on ? white(0.96) : Theme::muted(), white(0.1),
                shadow};
    }
    if (!enabled)
        return {white(0.08), white(0.28), white(0.05), shadow};
    if (on)
        return {Theme::accent(), white(0.96), white(0.1), shadow};
    return {white(0.16), Theme::muted(), white(0.1), shadow};
}

PillToggle::PillToggle(Binding<bool> isOn, const QString& label, PillLook look, QWidget* parent)
    : QAbstractButton(parent), isOn_(std::move(isOn)), look_(look)
{
    setText(label);
    setFont(designFont(labelFontSize));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    takeFocusByKeyboard(*this);
    connect(this, &QAbstractButton::clicked, this, &PillToggle::flip);
}

void PillToggle::setBinding(Binding<bool> isOn)
{
    isOn_ = std::move(isOn);
    update();
}

bool PillToggle::isOn() const
{
    // A binding without a getter reads as off instead of throwing on the call.
    return isOn_.get && isOn_.get();
}

void PillToggle::flip()
{
    isOn_.write(!isOn());
    // The repaint reads the binding again, so if the write was refused the knob stays where it
    // was.
    update();
}

QSize PillToggle::sizeHint() const
{
    // A pill without a label is as tall as its capsule, whatever the font's
    // line height.
    double width = pillWidth + 2 * ringMargin;
    double height = pillHeight + 2 * ringMargin;
    // So far the size is 31 + 2 × 3 = 37 by 18 + 2 × 3 = 24; a label adds its advance and the gap,
    // and raises the height only when its line is taller than 24.
    if (!text().isEmpty()) {
        const QFontMetricsF metrics(font());
        width += metrics.horizontalAdvance(text()) + labelGap;
        height = std::max(height, metrics.height());
    }
    // Rounded up, since cutting off a fraction would leave the label less room than it measures.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QRectF PillToggle::pillRect() const
{
    // Measured from the right edge, so spare width goes to the label's side. In a widget 37 wide
    // and 24 high the pill starts at x = 3, y = 3.
    return QRectF(width() - ringMargin - pillWidth, (height() - pillHeight) / 2.0, pillWidth, pillHeight);
}

bool PillToggle::hitButton(const QPoint& pos) const
{
    // Label and pill both toggle; a row switch reacts only on its capsule.
    return look_ == PillLook::form ? rect().contains(pos) : pillRect().contains(pos);
}

void PillToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool on = isOn();
    const PillColors colors = pillColors(look_, isEnabled(), on);
    const QRectF pill = pillRect();
    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? Theme::text() : faded(Theme::text(), pillDisabledTextOpacity));
        painter.drawText(QRectF(0, 0, pill.left() - labelGap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    fillCapsule(painter, pill, colors.track);
    // With the pill from x = 3 to 34, the knob starts at 34 − 2 − 14 = 18 when on and at 3 + 2 = 5
    // when off.
    const double knobX = on ? pill.right() - knobPadding - knobSize : pill.left() + knobPadding;
    const QRectF knob(knobX, pill.top() + knobPadding, knobSize, knobSize);
    // A soft shadow half a pixel below the knob.
    fillCapsule(painter, knob.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5),
                QColor::fromRgbF(0, 0, 0, float(colors.shadowOpacity)));
    fillCapsule(painter, knob, colors.knob);
    strokePixelBorder(painter, pill, pill.height() / 2, colors.border);
    const QRectF ring = pill.adjusted(-ringMargin, -ringMargin, ringMargin, ringMargin);
    paintFocusRingIfFocused(painter, *this, ring, ring.height() / 2);
}

}  // namespace rudodivo::ui
