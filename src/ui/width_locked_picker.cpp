/*
 * Handles the picker's look and menu without knowing the value type: titles come from
 * currentTitle() and optionTitles(), and a choice goes back as a position through choose(). No
 * title is cached here, so a changed selection shows at the next repaint, while the menu lists the
 * options as they were when it opened.
 */
#include "ui/width_locked_picker.h"

#include <QFontMetricsF>
#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/menu_text.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int controlHeight = 24;
constexpr double pickerSidePadding = 8;
constexpr double titleGap = 8;
constexpr double pickerFontSize = 12.5;
constexpr double pickerChevronSize = 9.5;
constexpr double pickerDisabledTextOpacity = 0.38;
constexpr double disabledChevronOpacity = 0.45;

}  // namespace

// Hover counts only while enabled: a disabled, hovered, opaque picker still gets
// RowOpaque::disabled().
const QColor& pickerFill(bool enabled, bool hovered, bool opaque)
{
    if (enabled && hovered)
        return ControlChrome::activeFill();
    if (enabled)
        return opaque ? Theme::RowOpaque::control() : ControlChrome::visibleFill();
    return opaque ? Theme::RowOpaque::disabled() : ControlChrome::disabledFill();
}

WidthLockedPickerBase::WidthLockedPickerBase(int width, bool opaque, QFont::Weight labelWeight, bool, QWidget* parent)
    : HoverButton(true, parent), opaque_(opaque)
{
    setFixedSize(width, controlHeight);
    setFont(designFont(pickerFontSize, labelWeight));
    takeFocusByKeyboard(*this);
    // A button's clicked signal also fires for the Space key, so mouse and keyboard share this
    // path.
    connect(this, &QAbstractButton::clicked, this, &WidthLockedPickerBase::openMenu);
}

void WidthLockedPickerBase::openMenu()
{
    if (!isEnabled())
        return;
    // Drops a menu that is still around before making the next. A closed menu deletes itself,
    // which resets the QPointer to null, and deleting null does nothing.
    delete menu_;
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    const auto titles = optionTitles();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Identified by position: equal titles or values are allowed.
        QAction* action = menu_->addAction(menuText(titles[i]));
        // Captures i by value, since the action fires after this loop has ended. choose() checks
        // it against the options held at that time and writes nothing when it is past their end.
        connect(action, &QAction::triggered, this, [this, i] { choose(i); });
    }
    // Returns at once instead of waiting for a choice, with the menu's corner requested at the
    // control's bottom left.
    menu_->popup(mapToGlobal(QPoint(0, height())));
}

void WidthLockedPickerBase::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool enabled = isEnabled();
    paintControlFace(painter, rect(), controlCornerRadius, pickerFill(enabled, isHovered(), opaque_),
                     enabled ? ControlChrome::border() : ControlChrome::disabledBorder());

    const QRectF content = QRectF(rect()).adjusted(pickerSidePadding, 0, -pickerSidePadding, 0);
    QColor chevron = Theme::muted();
    if (!enabled)
        chevron.setAlphaF(float(disabledChevronOpacity));
    const QRectF chevronBox(content.right() - pickerChevronSize, content.top(), pickerChevronSize, content.height());
    paintSymbol(painter, chevronBox, QStringLiteral("chevron.up.chevron.down"), pickerChevronSize, chevron, 1.6);

    QColor ink = Theme::text();
    if (!enabled)
        ink.setAlphaF(float(pickerDisabledTextOpacity));
    // The title stops 8 px before the chevron: a 200 px wide control leaves it 200 - 16 - 9.5 - 8
    // = 166.5 px, and longer text is elided to that.
    const QRectF titleBox(content.left(), content.top(), content.width() - pickerChevronSize - titleGap,
                          content.height());
    const QString title = QFontMetricsF(font()).elidedText(currentTitle(), Qt::ElideRight, titleBox.width());
    painter.setPen(ink);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    paintFocusRingIfFocused(painter, *this, rect(), controlCornerRadius);
}

}  // namespace rudodivo::ui
