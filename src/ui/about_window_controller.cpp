/*
 * Sets up one panel with its view and fade, then reuses them for each showing. The view and the
 * animation become children of the panel, so destroying the panel deletes them, and the
 * controller's plain pointers to them own nothing.
 */
#include "ui/about_window_controller.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/theme.h"
#include "ui/window_centering.h"

namespace rudodivo::ui {

void EscapableAboutPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EscapableAboutPanel::mousePressEvent(QMouseEvent* event)
{
    // Dragging the background moves the panel.
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr && windowHandle()->startSystemMove())
        return;
    QDialog::mousePressEvent(event);
}

AboutWindowController::AboutWindowController(const QString& appName, const QString& tagline, ImageLookup lookup)
    : panel_(std::make_unique<EscapableAboutPanel>(nullptr, Qt::Dialog | Qt::WindowTitleHint |
                                                                Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)),
      view_(new AboutView(appName, tagline, lookup)),
      fade_(new QPropertyAnimation(panel_.get(), "windowOpacity", panel_.get()))
{
    panel_->setWindowTitle(QString());
    panel_->setFixedSize(panelWidth, panelHeight);
    // The unique_ptr owns the panel, so a close that deleted it would leave a dangling pointer for
    // the next present().
    panel_->setAttribute(Qt::WA_DeleteOnClose, false);
    panel_->setModal(false);
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, Theme::surface());
    panel_->setPalette(palette);
    panel_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(panel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    fade_->setDuration(fadeInMilliseconds);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
}

AboutWindowController::~AboutWindowController() = default;

void AboutWindowController::present(const QWidget* parent)
{
    centerWindow(*panel_, parent);
    // Stopped first, or a fade still running could overwrite the zero opacity, which is set before
    // show() so the panel does not flash up opaque.
    fade_->stop();
    panel_->setWindowOpacity(0.0);
    const bool wasShown = panel_->isVisible();
    panel_->show();
    if (wasShown)
        panel_->raise();
    panel_->activateWindow();
    fade_->start();
    // Once more when the window manager has framed the panel; the parent is
    // held weakly (gone means the screen).
    QTimer::singleShot(0, panel_.get(), [panel = panel_.get(), anchor = QPointer<const QWidget>(parent)] {
        // The panel is also the timer's context object, so this call is dropped if the panel is
        // destroyed first.
        centerWindow(*panel, anchor.data());
    });
}

}  // namespace rudodivo::ui
