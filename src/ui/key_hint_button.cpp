/*
 * Draws a button whose title and key hint stand side by side as one centred group. sizeHint and
 * paintEvent measure the two texts with the same fonts, gap and hintWidth, so a change to the
 * layout in one needs the same change in the other. The face and the focus ring come from shared
 * helpers; only the two texts are placed here.
 */
#include "ui/key_hint_button.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double keyHintSize = 11;
constexpr double keyHintGap = 7;
constexpr double keyHintSidePadding = 12;
// Text of a disabled control.
constexpr double keyHintDisabledOpacity = 0.38;

QFont keyHintFont()
{
    return designFont(keyHintSize);
}

}  // namespace

KeyHintButton::KeyHintButton(const QString& title, const QString& keyHint, double height, QWidget* parent)
    : FormControlButton(title, height, false, parent), keyHint_(keyHint)
{
}

double KeyHintButton::hintWidth() const
{
    return QFontMetricsF(keyHintFont()).horizontalAdvance(keyHint_);
}

QSize KeyHintButton::sizeHint() const
{
    const double title = QFontMetricsF(font()).horizontalAdvance(text());
    // Rounded up so that no fraction is lost: a 40.2 px title and a 30.5 px hint give 40.2 + 7 +
    // 30.5 + 24 = 101.7, so 102.
    return {static_cast<int>(std::ceil(title + keyHintGap + hintWidth() + 2 * keyHintSidePadding)),
            FormControlButton::sizeHint().height()};
}

void KeyHintButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face = rect();
    const bool enabled = isEnabled();
    paintControlFace(painter, face, controlCornerRadius, formButtonFill(enabled, isDown(), isHovered()),
                     enabled ? ControlChrome::border() : ControlChrome::disabledBorder());
    QColor titleInk = Theme::text();
    QColor hintInk = Theme::muted();
    if (!enabled) {
        titleInk.setAlphaF(float(keyHintDisabledOpacity));
        hintInk.setAlphaF(float(keyHintDisabledOpacity));
    }
    const double titleWidth = QFontMetricsF(font()).horizontalAdvance(text());
    // The pair is centred, not each text: in a 120 px face, a 40 px title and a 30 px hint start
    // at 60 - 77 / 2 = 21.5 and 68.5.
    double x = face.center().x() - (titleWidth + keyHintGap + hintWidth()) / 2;
    painter.setFont(font());
    painter.setPen(titleInk);
    // The extra pixel of width keeps rounding from clipping the last letter.
    painter.drawText(QRectF(x, face.top(), titleWidth + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    x += titleWidth + keyHintGap;
    painter.setFont(keyHintFont());
    painter.setPen(hintInk);
    painter.drawText(QRectF(x, face.top(), hintWidth() + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter, keyHint_);
    paintFocusRingIfFocused(painter, *this, face, controlCornerRadius);
}

}  // namespace rudodivo::ui
