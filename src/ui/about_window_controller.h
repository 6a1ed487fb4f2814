#pragma once

// The About panel: a small dark 360 × 260 px window with the application's
// icon, name, tagline, version, the maker's link and a copyright line. It
// is made once and kept: closing it (close box or Escape) only hides it, and
// each present() places it again and fades it in over 140 ms. Sizes are
// logical pixels. Main thread; the controller owns the panel.

#include <QDialog>
#include <QString>

#include <memory>

#include "ui/about_view.h"

class QPropertyAnimation;

namespace rudodivo::ui {

// The panel itself: Escape closes it, and it can be dragged by its
// background.
class EscapableAboutPanel : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class AboutWindowController {
public:
    static constexpr int panelWidth = 360;
    static constexpr int panelHeight = 260;
    static constexpr int fadeInMilliseconds = 140;

    AboutWindowController(const QString& appName, const QString& tagline, ImageLookup lookup = applicationImage);
    ~AboutWindowController();
    AboutWindowController(const AboutWindowController&) = delete;
    AboutWindowController& operator=(const AboutWindowController&) = delete;

    // Centres the panel over `parent` when it is shown and not minimised,
    // else on the screen, and again on the next turn of the event loop (when
    // the panel has its frame); shows it in front, active, fading in.
    void present(const QWidget* parent);

    EscapableAboutPanel& panel() const { return *panel_; }
    AboutView& view() const { return *view_; }

private:
    std::unique_ptr<EscapableAboutPanel> panel_;
    AboutView* view_;
    QPropertyAnimation* fade_;
};

}  // namespace rudodivo::ui
