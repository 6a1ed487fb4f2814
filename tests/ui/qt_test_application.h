#pragma once

// The one QApplication of a ui test process, made on first use on Qt's
// offscreen platform (unless QT_QPA_PLATFORM names another), with the
// design's style, palette and font. It is never destroyed: widgets made by tests may outlive main's
// locals, and the process ends right after the tests.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>

#include "ui/design_palette.h"

namespace rudodivo::testing {

inline QApplication& testApplication()
{
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        rudodivo::ui::applyDesign(*made);
        return made;
    }();
    return *app;
}

// A member that makes the application before the members after it: widgets
// held by value in a fixture come after one of these.
struct TestApplicationScope {
    TestApplicationScope() { testApplication(); }
};

// The display scale the tests run at (QT_SCALE_FACTOR).
inline double testScale()
{
    return testApplication().devicePixelRatio();
}

// What `widget` (and its children) looks like over an opaque `background`,
// in device pixels at the test scale; its own window background is left out.
inline QImage grabOver(QWidget& widget, const QColor& background)
{
    const double scale = testScale();
    QImage image(widget.size() * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// `top` laid over the opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Whether two opaque colours are equal within `tolerance` per 8-bit channel
// (antialiasing and 8-bit rounding).
inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace rudodivo::testing

// Prints a colour in failure messages.
inline std::ostream& operator<<(std::ostream& out, const QColor& c)
{
    return out << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
