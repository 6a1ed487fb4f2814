/*
 * Runs a main window that can hide instead of minimising and that reports changes of its frame and
 * geometry. Requests to minimise, from the title band or the window manager, end in hideIntoIcon
 * when minimisingHides says so. Frame size is tracked in decoration_, which move and resize events
 * compare against and the first expose after a show sets outright. The taskbar choice is stored at
 * once but reaches the window system only when a native window exists, and again at each show the
 * program makes.
 */
#include "ui/main_window.h"

#include <QEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "ui/taskbar_entry.h"
#include "ui/theme.h"

namespace rudodivo::ui {

RudodivoMainWindow::RudodivoMainWindow(std::function<TitleBarAction()> titleBarSetting, QWidget* parent)
    : QMainWindow(parent), titleBarSetting_(std::move(titleBarSetting))
{
    setWindowTitle(QString());
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::background());
    setPalette(palette);
    setAutoFillBackground(true);
}

void RudodivoMainWindow::hideIntoIcon()
{
    // The minimised state is cleared before hiding, so the next show does not bring back an
    // iconified window; a maximised or full-screen state is kept.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
}

bool RudodivoMainWindow::minimisingHides() const
{
    // Without a taskbar entry an iconified window could not be found again;
    // hidden, a second launch still brings it back.
    return hidesWhenMinimised_ || !taskbarEntryShown_;
}

void RudodivoMainWindow::minimiseIntoIcon()
{
    if (minimisingHides())
        hideIntoIcon();
    else
        showMinimized();
}

bool RudodivoMainWindow::inTitleBand(const QPoint& point) const
{
    // The event's point counts from the window's top, menu bar included. With the central widget
    // at y = 30, a click at 30 gives 0 and is inside, one at 29 gives -1 and is outside. Without a
    // central widget the band starts at the window's top.
    const int top = centralWidget() != nullptr ? centralWidget()->geometry().top() : 0;
    const int y = point.y() - top;
    return y >= 0 && y < static_cast<int>(Theme::headerBandHeight);
}

bool RudodivoMainWindow::applyTitleBarAction(TitleBarAction action)
{
    switch (action) {
    case TitleBarAction::hide:
        minimiseIntoIcon();
        return true;
    case TitleBarAction::fill:
        // Outside full screen, "fill" acts as "zoom", so on a maximised window it returns to the
        // normal size.
        if (isFullScreen()) {
            showNormal();
            return true;
        }
        [[fallthrough]];
    case TitleBarAction::zoom:
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        return true;
    case TitleBarAction::none:
        break;
    }
    return false;
}

bool RudodivoMainWindow::restoreFrame(QSettings& settings)
{
    const QByteArray saved = settings.value(QString::fromLatin1(frameSettingKey)).toByteArray();
    // False both when nothing was saved and when Qt cannot read the saved bytes; the caller then
    // has to choose a frame.
    return !saved.isEmpty() && restoreGeometry(saved);
}

void RudodivoMainWindow::saveFrame(QSettings& settings) const
{
    settings.setValue(QString::fromLatin1(frameSettingKey), saveGeometry());
}

void RudodivoMainWindow::setTaskbarEntryShown(bool shown)
{
    if (shown == taskbarEntryShown_)
        return;
    taskbarEntryShown_ = shown;
    // Before the native window exists the choice is only remembered; showEvent applies it.
    if (testAttribute(Qt::WA_WState_Created))
        applyTaskbarEntry(*this, shown);
}

void RudodivoMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Before the window is mapped: the window manager drops the states of
    // a window it withdrew, and reads them again when it maps it.
    if (!event->spontaneous()) {
        applyTaskbarEntry(*this, taskbarEntryShown_);
        // A window manager that frames the window where it stands neither
        // moves nor resizes it; by its first expose the frame is known.
        frameDueAtExpose_ = true;
        // The handle exists by the time of a show event. Installing the same filter again at later
        // shows does not make it run twice.
        if (QWindow* handle = windowHandle())
            handle->installEventFilter(this);
    }
}

bool RudodivoMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && frameDueAtExpose_ && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        frameDueAtExpose_ = false;
        // Stored without comparing, so the callback runs once per show even when the frame has
        // kept its size.
        decoration_ = frameGeometry().size() - geometry().size();
        if (onFrameChange_)
            onFrameChange_();
    }
    return QMainWindow::eventFilter(watched, event);
}

void RudodivoMainWindow::setOnFrameChange(std::function<void()> onFrameChange)
{
    onFrameChange_ = std::move(onFrameChange);
}

void RudodivoMainWindow::setOnGeometryChange(std::function<void()> onGeometryChange)
{
    onGeometryChange_ = std::move(onGeometryChange);
}

void RudodivoMainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    noticeFrame();
    if (onGeometryChange_)
        onGeometryChange_();
}

void RudodivoMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    noticeFrame();
    if (onGeometryChange_)
        onGeometryChange_();
}

void RudodivoMainWindow::noticeFrame()
{
    const QSize decoration = frameGeometry().size() - geometry().size();
    // Most moves leave the frame alone, and this stops them from running the callback. A frame of
    // 810 × 640 around a content of 800 × 600 gives 10 × 40.
    if (decoration == decoration_)
        return;
    decoration_ = decoration;
    if (onFrameChange_)
        onFrameChange_();
}

void RudodivoMainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && minimisingHides()) {
        // After the state change has been handled: hiding inside it
        // confuses some window managers.
        QTimer::singleShot(0, this, [this] {
            // Asked again because the window may have been restored, or the setting changed,
            // before the timer fires. With the window as context, the call is dropped if the
            // window is destroyed first.
            if (isMinimized() && minimisingHides())
                hideIntoIcon();
        });
    }
}

void RudodivoMainWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The setting is asked for only on a left double click inside the band; with no function
    // given, the window zooms.
    if (event->button() == Qt::LeftButton && inTitleBand(event->position().toPoint()) &&
        applyTitleBarAction(titleBarSetting_ ? titleBarSetting_() : TitleBarAction::zoom)) {
        event->accept();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

}  // namespace rudodivo::ui
