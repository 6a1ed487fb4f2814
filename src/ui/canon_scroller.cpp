/*
 * Provides a scroll bar whose drawing and mouse handling share one geometry. A proxy style
 * computes the knob and the page areas from the bar's range, page step and position; QScrollBar
 * asks that style when the pointer acts, and knobRect asks it again for painting. The widget
 * paints only the background and a capsule, and one style object serves all the scrollers.
 */
#include "ui/canon_scroller.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include "ui/chrome_painter.h"
#include "ui/table_geometry.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// A knob stays this long however much content there is, so it can be hit.
constexpr double minimumKnobLength = 20;
constexpr float knobOpacity = 0.14f;

// Scroll-bar geometry without arrow buttons: the groove is the whole bar,
// the slider as long as the visible share of the content.
class CanonScrollerStyle final : public QProxyStyle {
public:
    // Building on Fusion, not the desktop's style, keeps whatever is not overridden here the same
    // on each platform. The proxy owns the base style.
    CanonScrollerStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return static_cast<int>(canonScrollerWidth);
        if (metric == PM_ScrollBarSliderMin)
            return static_cast<int>(minimumKnobLength);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // Other controls, and options that are not slider options, keep the base style's geometry.
        if (control != CC_ScrollBar || bar == nullptr)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int track = horizontal ? r.width() : r.height();
        // sliderPosition follows the pointer during a drag, even when the bar's value is only
        // updated on release.
        const KnobSpan knob =
            scrollerKnobSpan(track, bar->minimum, bar->maximum, bar->pageStep, bar->sliderPosition, minimumKnobLength);
        // Start and length are cut to whole pixels once and all parts are built from them, so the
        // parts meet without gap or overlap. On a track of 200 with start 50 and length 40, the
        // page before covers 0 to 50, the slider 50 to 90 and the page after the remaining 110.
        const int start = static_cast<int>(knob.start);
        const int length = static_cast<int>(knob.length);
        auto span = [&](int from, int size) {
            return horizontal ? QRect(r.left() + from, r.top(), size, r.height())
                              : QRect(r.left(), r.top() + from, r.width(), size);
        };
        switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return span(start, length);
        case SC_ScrollBarSubPage:
            return span(0, start);
        case SC_ScrollBarAddPage:
            return span(start + length, track - start - length);
        default:
            return {};  // no arrows
        }
    }
};

QStyle* canonScrollerStyle()
{
    // One for the process, owned by the application (deleted with it).
    static QPointer<QStyle> style;
    // setStyle does not take ownership, so the application is made the parent. The QPointer turns
    // null when the style is deleted, and a later call then makes a new one instead of returning a
    // dangling pointer.
    if (style == nullptr) {
        style = new CanonScrollerStyle;
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

CanonScroller::CanonScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    setStyle(canonScrollerStyle());
}

QSize CanonScroller::sizeHint() const
{
    const int extent = static_cast<int>(canonScrollerWidth);
    return orientation() == Qt::Vertical ? QSize(extent, 60) : QSize(60, extent);
}

QRectF CanonScroller::knobRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Asks for the same rectangle that the pointer is tested against, then derives the drawn
    // capsule from it.
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return canonKnobRect(rect(), slider);
}

void CanonScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The base class's painting is not called, so the whole bar has to be filled here.
    painter.fillRect(rect(), Theme::background());
    const QRectF knob = knobRect();
    if (!knob.isEmpty())
        fillCapsule(painter, knob, QColor::fromRgbF(1, 1, 1, knobOpacity));
}

}  // namespace rudodivo::ui
