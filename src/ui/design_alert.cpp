#include "ui/design_alert.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "ui/application_icon.h"
#include "ui/pin_accessory.h"
#include "ui/theme.h"
#include "ui/window_centering.h"

namespace rudodivo::ui::DesignAlert {

namespace {

QString alertQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// The first button becomes the default (Return) and takes the keyboard
// focus, unless an accessory with fields is there to be typed into.
void prepareAlert(AlertDialog& alert)
{
    const auto& buttons = alert.buttons();
    if (!buttons.empty()) {
        for (QPushButton* button : buttons)
            button->setDefault(false);
        buttons.front()->setDefault(true);
        buttons.front()->setFocus();
    }
    if (alert.accessory() != nullptr && alert.accessory()->focusProxy() != nullptr)
        alert.accessory()->setFocus();
    disableTextSelection(alert);
}

bool isMainWindowCandidate(const QWidget* widget, const QWidget* excluded)
{
    if (widget == nullptr || widget == excluded || !widget->isWindow())
        return false;
    // Dialogs, popups, tool windows and tooltips never anchor an alert.
    return widget->windowType() == Qt::Window && widget->isVisible() && !widget->isMinimized();
}

// The design's own caution sign, for desktops without an icon theme: an
// amber rounded triangle with a dark exclamation mark.
void paintCautionTriangle(QPainter& painter, const QRectF& box)
{
    const double w = box.width();
    QPainterPath triangle;
    triangle.moveTo(box.left() + w * 0.5, box.top() + w * 0.1);
    triangle.lineTo(box.left() + w * 0.94, box.top() + w * 0.88);
    triangle.lineTo(box.left() + w * 0.06, box.top() + w * 0.88);
    triangle.closeSubpath();
    painter.setPen(QPen(Theme::amber(), w * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Theme::amber());
    painter.drawPath(triangle);
    const QColor mark = Theme::background();
    painter.setPen(QPen(mark, w * 0.09, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(box.left() + w * 0.5, box.top() + w * 0.38),
                     QPointF(box.left() + w * 0.5, box.top() + w * 0.6));
    painter.drawPoint(QPointF(box.left() + w * 0.5, box.top() + w * 0.75));
}

}  // namespace

QWidget* anchorWindow()
{
    QWidget* active = QApplication::activeWindow();
    if (isMainWindowCandidate(active, nullptr))
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isMainWindowCandidate(widget, nullptr))
            return widget;
    }
    return active;
}

void center(QWidget& window, const QWidget* parent)
{
    centerWindow(window, parent);
}

void disableTextSelection(QWidget& root)
{
    for (QLabel* label : root.findChildren<QLabel*>())
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    for (QTextEdit* view : root.findChildren<QTextEdit*>()) {
        if (view->isReadOnly())
            view->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    for (QPlainTextEdit* view : root.findChildren<QPlainTextEdit*>()) {
        if (view->isReadOnly())
            view->setTextInteractionFlags(Qt::NoTextInteraction);
    }
}

QPixmap cautionIcon()
{
    const double scale = qApp->devicePixelRatio();
    QPixmap icon(QSize(AlertDialog::iconSize, AlertDialog::iconSize) * scale);
    icon.setDevicePixelRatio(scale);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF whole(0, 0, AlertDialog::iconSize, AlertDialog::iconSize);
    // The desktop's caution image, drawn over the whole square (scaled up
    // from its largest size), when its icon theme has one.
    const QIcon desktop = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    if (!desktop.isNull()) {
        painter.drawPixmap(whole.toRect(), desktop.pixmap(desktop.actualSize(QSize(256, 256))));
        return icon;
    }
    paintCautionTriangle(painter, whole);
    return icon;
}

std::unique_ptr<AlertDialog> makeAlert(const AlertRequest& request)
{
    auto alert = std::make_unique<AlertDialog>(alertQString(request.title), alertQString(request.message));
    if (request.cautionIcon) {
        alert->setIcon(cautionIcon());
    } else {
        // Notices and the PIN dialogs carry the application's icon.
        alert->setIcon(applicationIcon().pixmap(AlertDialog::iconSize));
    }
    if (request.pinFields)
        alert->setAccessory(new PinAccessory);
    for (const std::string& title : request.buttons)
        alert->addButton(alertQString(title));
    return alert;
}

std::unique_ptr<AlertDialog> makeWarningAlert(const QString& title, const QString& message)
{
    AlertRequest request = warningRequest(title.toStdString(), message.toStdString());
    request.buttons.clear();
    return makeAlert(request);
}

void presentWarning(const QString& title, const QString& message)
{
    runCenteredModal(*makeAlert(warningRequest(title.toStdString(), message.toStdString())));
}

void presentInfo(const QString& title, const QString& message)
{
    runCenteredModal(*makeAlert(infoRequest(title.toStdString(), message.toStdString())));
}

bool presentConfirmation(const QString& title, const QString& message, const QString& confirmTitle,
                         const QString& cancelTitle)
{
    const auto alert = makeAlert(confirmationRequest(title.toStdString(), message.toStdString(),
                                                     confirmTitle.toStdString(), cancelTitle.toStdString()));
    return alert->buttonIndex(runCenteredModal(*alert)) == confirmButtonIndex;
}

int runCenteredModal(AlertDialog& alert)
{
    const QPointer<QWidget> parent = anchorWindow();
    prepareAlert(alert);
    alert.adjustSize();
    center(alert, parent.data());
    // Once more when the loop runs: the window has its frame by then. Both
    // are held weakly; a parent gone by then means the screen.
    QTimer::singleShot(0, &alert, [window = QPointer<QWidget>(&alert), anchor = parent] {
        if (window == nullptr)
            return;
        center(*window, anchor.data());
        window->activateWindow();
    });
    const int response = alert.exec();
    // The window the alert stood over takes the keyboard back.
    if (canAnchor(parent.data()))
        parent->activateWindow();
    return response;
}

}  // namespace rudodivo::ui::DesignAlert
