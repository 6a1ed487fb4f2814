#pragma once

// The content of the About panel, top to bottom in a centred column: the
// application's icon (96 × 96 px), its name, tagline and version, a link to
// the maker's web site, and a copyright line at the foot. Sizes are logical
// pixels. Main thread.

#include <QPixmap>
#include <QWidget>

#include <functional>

class QLabel;

namespace rudodivo::ui {

// Finds an image resource of the application by name; an empty pixmap when
// there is none.
using ImageLookup = std::function<QPixmap(const QString& name)>;

// The image resources in the application's Qt resources (":/<name>.png").
QPixmap applicationImage(const QString& name);

// The icon shown, first match wins: "InAppIcon", then "BrandIcon" (clipped
// to a rounded square of radius 22), then "AppIcon" (as it is), else the
// waveform symbol (60 px, bold, white).
struct AboutIconChoice {
    QPixmap image;  // empty for the symbol
    bool rounded = false;
    QString source;  // the resource name, or "waveform"
};
AboutIconChoice chooseAboutIcon(const ImageLookup& lookup);

// "Version " and the application's version text, "1.0" when it has none.
QString aboutVersionText(const QString& applicationVersion);

class AboutView : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 96;

    AboutView(const QString& appName, const QString& tagline, const ImageLookup& lookup, QWidget* parent = nullptr);

    const AboutIconChoice& icon() const { return icon_; }
    QLabel* versionLabel() const { return version_; }

private:
    AboutIconChoice icon_;
    QLabel* version_;
};

}  // namespace rudodivo::ui
