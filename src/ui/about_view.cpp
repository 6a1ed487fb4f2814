/*
 * Builds the About panel's column of widgets and picks the icon it shows. The constructor makes
 * the icon choice first and keeps it, so the painted icon and the one the accessor reports come
 * from the same choice. A null image in that choice is the signal to draw the waveform symbol
 * instead. The text lines share one label helper, which sets font, alignment and colour.
 */
#include "ui/about_view.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/design_font.h"
#include "ui/symbol_icon.h"

namespace rudodivo::ui {

namespace {

constexpr double aboutIconCornerRadius = 22;
constexpr double aboutSymbolSize = 60;
constexpr double aboutSymbolWeight = 1.6;  // bold
const char* const makerSiteUrl = "https://korvel.app";

QColor whiteAt(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// Returns a label without a parent: adding it to the view's column layout gives it to the view,
// which then deletes it.
QLabel* aboutLine(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setFont(designFont(pixelSize, weight));
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Link, color);
    label->setPalette(palette);
    return label;
}

// The icon in its 96 px frame.
class AboutIconView final : public QWidget {
public:
    explicit AboutIconView(AboutIconChoice choice) : choice_(std::move(choice))
    {
        setFixedSize(AboutView::iconSize, AboutView::iconSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        if (choice_.image.isNull()) {
            paintSymbol(painter, rect(), QStringLiteral("waveform"), aboutSymbolSize, Qt::white, aboutSymbolWeight);
            return;
        }
        if (choice_.rounded) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(rect()), aboutIconCornerRadius, aboutIconCornerRadius);
            painter.setClipPath(clip);
        }
        // Scales the image to the full 96 px square, so one that is not square is stretched.
        painter.drawPixmap(rect(), choice_.image);
    }

private:
    AboutIconChoice choice_;
};

}  // namespace

QPixmap applicationImage(const QString& name)
{
    return QPixmap(QStringLiteral(":/%1.png").arg(name));
}

AboutIconChoice chooseAboutIcon(const ImageLookup& lookup)
{
    // The order decides: with InAppIcon missing and both others present, the result is BrandIcon
    // with rounded true.
    for (const auto& [name, rounded] :
         {std::pair{QStringLiteral("InAppIcon"), true}, std::pair{QStringLiteral("BrandIcon"), true},
          std::pair{QStringLiteral("AppIcon"), false}}) {
        // Calling an empty std::function would throw, so no lookup counts as no image, and the
        // waveform is chosen.
        QPixmap image = lookup ? lookup(name) : QPixmap();
        if (!image.isNull())
            return {std::move(image), rounded, name};
    }
    return {{}, false, QStringLiteral("waveform")};
}

QString aboutVersionText(const QString& applicationVersion)
{
    return QStringLiteral("Version ") + (applicationVersion.isEmpty() ? QStringLiteral("1.0") : applicationVersion);
}

AboutView::AboutView(const QString& appName, const QString& tagline, const ImageLookup& lookup, QWidget* parent)
    : QWidget(parent),
      icon_(chooseAboutIcon(lookup)),
      version_(aboutLine(aboutVersionText(QCoreApplication::applicationVersion()), 11, QFont::Normal, whiteAt(0.55)))
{
    // Rich text takes its link colour from the markup, not the palette.
    const QColor linkColor = whiteAt(0.7);
    // arg() fills every occurrence of a marker, so the red value serves all three channels; that
    // holds only while the colour is white or a grey. Here it gives rgba(255, 255, 255, 70%).
    auto* link = aboutLine(QStringLiteral("<a href=\"%1\" style=\"color: rgba(%2, %2, %2, %3%); text-decoration: "
                                          "none;\">korvel.app</a>")
                               .arg(QLatin1String(makerSiteUrl))
                               .arg(linkColor.red())
                               .arg(qRound(linkColor.alphaF() * 100)),
                           11, QFont::Normal, linkColor);
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    auto* copyright = aboutLine(QStringLiteral("© Korvel. All rights reserved."), 10, QFont::Normal, whiteAt(0.45));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 12);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new AboutIconView(icon_), 0, Qt::AlignHCenter);
    column->addWidget(aboutLine(appName, 22, QFont::Bold, Qt::white));
    column->addWidget(aboutLine(tagline, 13, QFont::Normal, whiteAt(0.7)));
    column->addWidget(version_);
    column->addWidget(link);
    column->addStretch(1);
    column->addWidget(copyright);
}

}  // namespace rudodivo::ui
