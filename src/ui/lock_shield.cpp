#include "ui/lock_shield.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "ui/tab_stops.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace rudodivo::ui {

namespace {

bool isTabKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab;
}

// The one application event filter of all shown shields: installed on the
// application when the first shield starts guarding, removed when the last
// stops. Each event is offered to the shields in turn.
class ShieldFilter final : public QObject {
public:
    static int count() { return slot() ? 1 : 0; }

    static void add(LockShield* shield)
    {
        if (!slot()) {
            slot() = std::unique_ptr<ShieldFilter>(new ShieldFilter);
            if (qApp != nullptr)
                qApp->installEventFilter(slot().get());
        }
        slot()->shields_.push_back(shield);
    }

    static void remove(LockShield* shield)
    {
        if (!slot())
            return;
        auto& shields = slot()->shields_;
        shields.erase(std::remove(shields.begin(), shields.end(), shield), shields.end());
        if (shields.empty()) {
            if (qApp != nullptr)
                qApp->removeEventFilter(slot().get());
            // Later, not now: the last shield may go from inside the filter
            // (a refusal's beep that unlocks).
            slot().release()->deleteLater();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::KeyPress &&
            type != QEvent::ShortcutOverride)
            return false;
        // A copy: a refusal's beep may run code that removes a shield.
        const std::vector<LockShield*> shields = shields_;
        return std::any_of(shields.begin(), shields.end(),
                           [&](const LockShield* shield) { return shield->swallows(watched, event); });
    }

private:
    static std::unique_ptr<ShieldFilter>& slot()
    {
        static std::unique_ptr<ShieldFilter> filter;
        return filter;
    }

    std::vector<LockShield*> shields_;
};

}  // namespace

LockShield::LockShield(QWidget* pageArea, std::function<void()> beep) : QWidget(pageArea), beep_(std::move(beep))
{
    // Clicks are stopped by the filter; the shield itself is never the
    // target of one.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (pageArea != nullptr) {
        setGeometry(pageArea->rect());
        pageArea->installEventFilter(this);
    }
    raise();
}

LockShield::~LockShield()
{
    stopGuarding();
}

int LockShield::installedFilterCount()
{
    return ShieldFilter::count();
}

void LockShield::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect() & event->rect(), QColor::fromRgbF(0, 0, 0, float(dimOpacity)));
}

void LockShield::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startGuarding();
}

void LockShield::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A window minimised hides its widgets without their asking; the shield
    // stays in force until it is hidden or destroyed itself.
    if (!event->spontaneous())
        stopGuarding();
}

bool LockShield::eventFilter(QObject* watched, QEvent* event)
{
    // Follows the page area's size and stays above the page's widgets.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == parentWidget() && event->type() == QEvent::ChildAdded)
        raise();
    return false;
}

void LockShield::startGuarding()
{
    if (guarding_)
        return;
    guarding_ = true;
    // No widget of the page keeps the keyboard; the sidebar and the lock
    // button keep it.
    if (QWidget* focused = window()->focusWidget(); focused != nullptr && insidePage(focused))
        focused->clearFocus();
    ShieldFilter::add(this);
}

void LockShield::stopGuarding()
{
    if (!guarding_)
        return;
    guarding_ = false;
    ShieldFilter::remove(this);
}

void LockShield::refuse() const
{
    if (beep_)
        beep_();
    else
        QApplication::beep();
}

bool LockShield::insidePage(const QWidget* widget) const
{
    const QWidget* page = parentWidget();
    return page != nullptr && (widget == page || page->isAncestorOf(widget));
}

bool LockShield::steerTab(QWidget* receiver, const QKeyEvent& key) const
{
    const bool forward = key.key() == Qt::Key_Tab && !key.modifiers().testFlag(Qt::ShiftModifier);
    QWidget* from = window()->focusWidget() != nullptr ? window()->focusWidget() : receiver;
    if (QWidget* stop = tabStopSkipping(from, parentWidget(), forward)) {
        // As Tab itself does: the focus rings show from now on.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        stop->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return true;
}

bool LockShield::swallows(QObject* receiver, QEvent* event) const
{
    // Only widgets of the shield's own window; the window object (QWindow)
    // passes the event on to them, where it is judged.
    if (!receiver->isWidgetType() || static_cast<QWidget*>(receiver)->window() != window())
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers().testFlag(Qt::ControlModifier))
            return false;
        if (isTabKey(*key))
            return event->type() == QEvent::KeyPress && steerTab(static_cast<QWidget*>(receiver), *key);
        if (!insidePage(static_cast<QWidget*>(receiver)))
            return false;
        // The override step only keeps the key from firing a shortcut; the
        // press that follows is the one refused.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        else
            refuse();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!rect().contains(mapFromGlobal(mouse->globalPosition()).toPoint()))
            return false;
        refuse();
        return true;
    }
    default:
        return false;
    }
}

}  // namespace rudodivo::ui
