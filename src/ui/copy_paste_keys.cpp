#include "ui/copy_paste_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <memory>

namespace rudodivo::ui {

CopyPasteDecision decideCopyPaste(const CopyPasteKeyFacts& facts)
{
    if ((!facts.matchesCopy && !facts.matchesPaste) || facts.capsLock)
        return CopyPasteDecision::passOn;
    if (!facts.activeWindowVisible || facts.focusIsTextEditor)
        return CopyPasteDecision::passOn;
    return facts.matchesCopy ? CopyPasteDecision::copy : CopyPasteDecision::paste;
}

namespace {

// The X11 core protocol's Lock modifier bit, which is Caps Lock; Qt's own
// modifier flags leave Caps Lock out.
constexpr quint32 x11LockMask = 0x02;

bool isTextEditor(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// The installed filter: one per application, owned by the slot below.
class CopyPasteFilter final : public QObject {
public:
    CopyPasteFilter(std::function<void()> onCopy, std::function<void()> onPaste)
        : onCopy_(std::move(onCopy)), onPaste_(std::move(onPaste))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the first delivery (to the focus widget or the window) counts;
        // a press passed on is seen again as it propagates to the parents.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const auto decision = decideCopyPaste(copyPasteKeyFacts(*static_cast<QKeyEvent*>(event)));
        if (decision == CopyPasteDecision::passOn)
            return false;
        // Copies, so that an action that re-arms the slot may destroy this
        // filter while it runs.
        auto action = decision == CopyPasteDecision::copy ? onCopy_ : onPaste_;
        if (action)
            action();
        return true;
    }

private:
    std::function<void()> onCopy_;
    std::function<void()> onPaste_;
};

std::unique_ptr<CopyPasteFilter>& armedSlot()
{
    static std::unique_ptr<CopyPasteFilter> armed;
    return armed;
}

}  // namespace

CopyPasteKeyFacts copyPasteKeyFacts(const QKeyEvent& event)
{
    CopyPasteKeyFacts facts;
    facts.matchesCopy = event.matches(QKeySequence::Copy);
    facts.matchesPaste = event.matches(QKeySequence::Paste);
    facts.capsLock = (event.nativeModifiers() & x11LockMask) != 0;
    const QWidget* window = QApplication::activeWindow();
    facts.activeWindowVisible = window != nullptr && window->isVisible();
    facts.focusIsTextEditor = window != nullptr && isTextEditor(window->focusWidget());
    return facts;
}

namespace CopyPasteKeys {

void arm(std::function<void()> onCopy, std::function<void()> onPaste)
{
    disarm();
    if (qApp == nullptr)
        return;
    armedSlot() = std::make_unique<CopyPasteFilter>(std::move(onCopy), std::move(onPaste));
    qApp->installEventFilter(armedSlot().get());
}

void disarm()
{
    auto& slot = armedSlot();
    if (slot && qApp != nullptr)
        qApp->removeEventFilter(slot.get());
    // deleteLater, not delete: disarm may be called from the filter's own
    // action while the filter is on the stack.
    if (slot)
        slot.release()->deleteLater();
}

bool isArmed()
{
    return armedSlot() != nullptr;
}

}  // namespace CopyPasteKeys

}  // namespace rudodivo::ui
