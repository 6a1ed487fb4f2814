/*
 * Paints the button from its enabled and focus state alone, and hands each QAbstractButton click
 * to the callback given at construction.
 */
#include "ui/table_toolbar_button.h"

#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/focus_ring.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double toolbarSymbolSize = 11;
constexpr float disabledOpacity = 0.38f;

}  // namespace

TableToolbarButton::TableToolbarButton(const QString& symbol, const QString& help, bool enabled,
                                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), action_(std::move(action))
{
    setFixedSize(34, 24);
    setToolTip(help);
    setEnabled(enabled);
    takeFocusByKeyboard(*this);
    // An empty action makes a click do nothing; calling an empty std::function would throw. With
    // the button as context, the connection ends with it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

void TableToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool enabled = isEnabled();
    paintControlFace(painter, rect(), controlCornerRadius,
                     enabled ? Theme::RowOpaque::control() : Theme::RowOpaque::disabled(),
                     enabled ? ControlChrome::border() : ControlChrome::disabledBorder());
    // A copy, since Theme::text() returns a shared constant that the disabled alpha must not
    // touch.
    QColor ink = Theme::text();
    if (!enabled)
        ink.setAlphaF(disabledOpacity);
    paintSymbol(painter, rect(), symbol_, toolbarSymbolSize, ink, 1.3);
    // Painted last, so the ring lies over the face and the symbol.
    paintFocusRingIfFocused(painter, *this, rect(), controlCornerRadius);
}

}  // namespace rudodivo::ui
