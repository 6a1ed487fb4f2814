/*
 * Draws the small cells of a table row with QPainter, using the theme's colours and shared control
 * chrome. Each widget is a passive view: the row pushes values in through show(), which stores
 * them and asks for a repaint, and paintEvent() reads only what was stored. The two buttons also
 * take keyboard focus and run an action when clicked, but they never flip their own flag; the new
 * look arrives with the next show(). The group face takes no input and borrows the focus ring of
 * its parent.
 */
#include "ui/user_row_cells.h"

#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double statusDotSize = 7;
constexpr QSize lockButtonSize{26, 22};
constexpr double lockSymbolSize = 11;
constexpr double revealSymbolSize = 12;
constexpr int groupFaceHeight = 22;
constexpr int groupFaceMinimumWidth = 60;
constexpr double groupFacePadding = 8;
constexpr double groupTitleSize = 12;
constexpr double chevronSize = 8.5;
constexpr double chevronGap = 4;
// A dimmed face's title: the muted colour, fainter.
constexpr double dimTitleOpacity = 0.7;

}  // namespace

StatusDot::StatusDot(QWidget* parent) : QWidget(parent)
{
    // The dot has to stay a target for the mouse: its help text is a tooltip, and a widget
    // transparent to the mouse gets no hover.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void StatusDot::show(const QColor& color, const QString& help)
{
    // The tooltip doubles as the stored help text, so an unchanged dot costs no repaint when its
    // row is refreshed.
    if (color_ == color && toolTip() == help)
        return;
    color_ = color;
    setToolTip(help);
    update();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // The floating-point rectangle gives the true middle: 20 px wide centres at 10.0, where
    // QRect::center() would round to 9.
    const QPointF centre = QRectF(rect()).center();
    painter.drawEllipse(centre, statusDotSize / 2, statusDotSize / 2);
}

RowLockButton::RowLockButton(const QString& help, QWidget* parent) : QAbstractButton(parent)
{
    setToolTip(help);
    setFixedSize(lockButtonSize);
    setCursor(Qt::PointingHandCursor);
    takeFocusByKeyboard(*this);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) {
            // Runs a copy, because the action may refresh the row, and the show() that follows
            // replaces action_ while it is still executing.
            const auto action = action_;
            action();
        }
    });
}

void RowLockButton::show(bool locked, std::function<void()> action)
{
    // The action is replaced even when the flag is the same, since a reused row may now stand for
    // another account. Only a changed flag needs a repaint.
    action_ = std::move(action);
    if (locked_ != locked) {
        locked_ = locked;
        update();
    }
}

void RowLockButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintControlFace(painter, rect(), controlCornerRadius, Theme::RowOpaque::control(), ControlChrome::border());
    paintSymbol(painter, rect(), locked_ ? "lock.fill" : "lock.open", lockSymbolSize,
                locked_ ? Theme::amber() : Theme::muted(), 1.3);
    paintFocusRingIfFocused(painter, *this, rect(), controlCornerRadius);
}

RevealButton::RevealButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(18, 22);
    setCursor(Qt::PointingHandCursor);
    takeFocusByKeyboard(*this);
    // Unlike the lock's, this action is fixed for the button's life.
    connect(this, &QAbstractButton::clicked, this, std::move(action));
    // Sets the first tooltip, which works because show() does not skip equal values.
    show(false);
}

void RevealButton::show(bool revealed)
{
    revealed_ = revealed;
    setToolTip(revealed ? QStringLiteral("Hide the password") : QStringLiteral("Show the password"));
    update();
}

void RevealButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSymbol(painter, rect(), revealed_ ? "eye.slash" : "eye", revealSymbolSize,
                revealed_ ? Theme::accent() : Theme::muted(), 1.2);
    paintFocusRingIfFocused(painter, *this, rect(), controlCornerRadius);
}

GroupMenuFace::GroupMenuFace(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFont(designFont(groupTitleSize));
    // Clicks fall through to the menu button underneath, which opens the menu.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize GroupMenuFace::sizeHint() const
{
    return {groupFaceMinimumWidth, groupFaceHeight};
}

void GroupMenuFace::show(const QString& title, bool dim)
{
    if (title_ == title && dim_ == dim)
        return;
    title_ = title;
    dim_ = dim;
    update();
}

void GroupMenuFace::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole cell takes clicks; the face is 22 px high in its middle.
    const QRectF face(0, (height() - groupFaceHeight) / 2.0, width(), groupFaceHeight);
    paintControlFace(painter, face, controlCornerRadius, Theme::RowOpaque::control(), ControlChrome::border());
    // Laid out from the right edge inwards. In a 100 px face the chevron starts at 83.5 and the
    // title runs from 8 to 79.5, so the text is elided to 71 px. Below 28.5 px the title's width
    // is held at 0 instead of going negative.
    const QRectF chevron(face.right() - groupFacePadding - chevronSize, face.top(), chevronSize, face.height());
    paintSymbol(painter, chevron, "chevron.up.chevron.down", chevronSize, Theme::muted(), 1.6);
    QColor ink = dim_ ? Theme::muted() : Theme::text();
    if (dim_)
        ink.setAlphaF(float(dimTitleOpacity));
    painter.setPen(ink);
    painter.setFont(font());
    const QRectF titleBox(face.left() + groupFacePadding, face.top(),
                          std::max(0.0, chevron.left() - chevronGap - face.left() - groupFacePadding), face.height());
    const QString shown = painter.fontMetrics().elidedText(title_, Qt::ElideRight, int(titleBox.width()));
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // The face covers the menu button it labels: it shows that button's ring.
    if (const QWidget* button = parentWidget())
        paintFocusRingIfFocused(painter, *button, face, controlCornerRadius);
}

}  // namespace rudodivo::ui
