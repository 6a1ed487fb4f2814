/*
 * Builds the legend row once, in the FeedLegend constructor, and leaves the drawing to its child
 * widgets. legendItem pairs a LegendSwatch with a text label, and the constructor strings four
 * such pairs, a divider and the gesture line into one horizontal layout. Each swatch keeps its own
 * copy of its fill and optional marker and paints from those alone, so it knows nothing of the
 * grid's model. The looks match the grid only as long as the colours and marker sizes here agree
 * with the grid's painter and palette.
 */
#include "ui/feed_legend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/design_label.h"
#include "ui/elided_line.h"
#include "ui/feed_matrix_palette.h"
#include "ui/table_rules.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int swatchWidth = 24;
constexpr int swatchHeight = 20;
constexpr double swatchMarkerSize = 8;
constexpr double swatchMarkerRadius = 2;
constexpr int itemSpacing = 6;
constexpr int legendSpacing = 18;
constexpr int dividerHeight = 16;
constexpr double legendFontSize = 11.5;
// The gesture line is quieter than the labels.
constexpr double hintOpacity = 0.7;
// The marker of a feed allowed while its source is OFF.
constexpr double offMarkerOpacity = 0.78;

const QString gestureHint = QStringLiteral("Click or drag to patch \u00B7 Alt-click: personal default \u00B7 "
                                           "Right-click: menu \u00B7 Ctrl+C / Ctrl+V copies a "
                                           "user's feed set");
const QString gestureHelp = QStringLiteral(
    "Alt-click a cell to make its feed the user's personal default. Where the window manager keeps Alt-click for "
    "itself, \u201CSet as personal default\u201D in the cell's right-click menu does the same.");

// Multiplies the colour's own alpha instead of replacing it, so an already translucent colour
// grows fainter still: alpha 0.5 with opacity 0.7 gives 0.35. The colour comes in by value, so the
// caller's stays as it was.
QColor legendInk(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QWidget* legendItem(const QColor& fill, std::optional<QColor> marker, const QString& label)
{
    // Created without a parent; adding the item to the legend's layout gives it one, and with it
    // an owner.
    auto* item = new QWidget;
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(itemSpacing);
    layout->addWidget(new LegendSwatch(fill, marker));
    layout->addWidget(designLabel(label, designFont(legendFontSize), Theme::muted()));
    return item;
}

}  // namespace

LegendSwatch::LegendSwatch(const QColor& fill, std::optional<QColor> marker, QWidget* parent)
    : QWidget(parent), fill_(fill), marker_(marker)
{
    setFixedSize(swatchWidth, swatchHeight);
}

void LegendSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Converted to QRectF so that the centre is exact: 24 by 20 gives (12, 10), and the marker
    // spans 8 to 16 across and 6 to 14 down. An integer QRect would round its centre to (11, 9).
    const QRectF box = rect();
    painter.fillRect(box, fill_);
    if (marker_) {
        const QPointF centre = box.center();
        fillRoundedBox(painter,
                       QRectF(centre.x() - swatchMarkerSize / 2, centre.y() - swatchMarkerSize / 2, swatchMarkerSize,
                              swatchMarkerSize),
                       swatchMarkerRadius, *marker_);
    }
    // Stroked last, as the fill covers the whole box and would hide the outline.
    strokePixelBorder(painter, box, 0, Theme::tableOuterBorder());
}

FeedLegend::FeedLegend(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(legendSpacing);
    layout->addWidget(legendItem(FeedMatrixPalette::activeFill(), Theme::accent(), QStringLiteral("Allowed")));
    layout->addWidget(legendItem(FeedMatrixPalette::activeFill(), Theme::green(), QStringLiteral("Personal default")));
    layout->addWidget(legendItem(Theme::card(), legendInk(Theme::muted(), offMarkerOpacity),
                                 QStringLiteral("Allowed \u00B7 source OFF")));
    layout->addWidget(legendItem(Theme::card(), std::nullopt, QStringLiteral("Denied")));
    auto* divider = new Hairline(true, true);
    divider->setFixedHeight(dividerHeight);
    layout->addWidget(divider);
    // On a narrow window the gesture line gives way first, cut with an
    // ellipsis; the swatches keep their labels whole.
    hint_ = new ElidedLine(gestureHint, designFont(legendFontSize), legendInk(Theme::muted(), hintOpacity));
    hint_->setToolTip(gestureHelp);
    // Only this widget has a stretch factor, so spare width goes to the hint and the swatches stay
    // packed at the left.
    layout->addWidget(hint_, 1);
}

}  // namespace rudodivo::ui
