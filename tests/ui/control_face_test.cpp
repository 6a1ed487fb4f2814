// A control's face comes from a cached pixmap where it lies on whole device
// pixels; it must look exactly as painted directly, and faces that differ
// only in colour must not share a cache entry.

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "ui/chrome_painter.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

// The size is given in logical units and multiplied by the scale: at 2.0 the image has 440 by 80
// pixels, yet painters still draw in 220 by 40. The opaque fill gives translucent borders a
// defined background.
QImage canvas(double scale)
{
    QImage image(QSize(220, 40) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(QColor(17, 19, 22));
    return image;
}

// Returns the worst red, green or blue difference of any pixel. Both images must have the same
// size, since the loops follow the first one.
int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            largest = std::max(
                {largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
        }
    }
    return largest;
}

TEST(ControlFace, LooksAsPaintedDirectlyAtEveryPlaceAndScale)
{
    rudodivo::testing::testApplication();
    const QColor fills[] = {QColor(48, 50, 53), QColor(17, 19, 22), QColor(90, 169, 230)};
    const QColor border = QColor::fromRgbF(1, 1, 1, 0.08f);
    for (const double scale : {1.0, 2.0}) {
        // The last face starts at fractions of a device pixel at both scales; at 2.0 its top is
        // 10.5.
        for (const QRectF face : {QRectF(0, 0, 200, 22), QRectF(3, 5, 200, 22), QRectF(3.5, 5.25, 200, 22)}) {
            // Fills change innermost, so faces of equal size follow each other and a wrongly
            // shared cache entry would show the previous colour.
            for (const QColor& fill : fills) {
                QImage direct = canvas(scale), cached = canvas(scale);
                {
                    QPainter painter(&direct);
                    fillRoundedBox(painter, face, controlCornerRadius, fill);
                    strokePixelBorder(painter, face, controlCornerRadius, border);
                }
                {
                    QPainter painter(&cached);
                    paintControlFace(painter, face, controlCornerRadius, fill, border);
                }
                // One step out of 255 is allowed for rounding when blending.
                EXPECT_LE(largestChannelDifference(direct, cached), 1)
                    << scale << " " << face.x() << "," << face.y() << " " << fill.name().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace rudodivo::ui
