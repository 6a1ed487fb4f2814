#include "ui/design_font.h"

#include <algorithm>

namespace rudodivo::ui {

QFont designFont(double pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setFamilies({QString::fromLatin1(designFontFamily), QString::fromLatin1(designFallbackFamily)});
    // Qt's point sizes are 1/72 inch at 96 logical dots per inch: 0.75
    // points per logical pixel, and fractional sizes survive (12.5).
    constexpr double pointsPerPixel = 72.0 / 96.0;
    font.setPointSizeF(pixelSize * pointsPerPixel);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

double fittedTextScale(double textWidth, double available, double minimumScale)
{
    if (textWidth <= 0 || textWidth <= available)
        return 1.0;
    return std::clamp(available / textWidth, minimumScale, 1.0);
}

}  // namespace rudodivo::ui
