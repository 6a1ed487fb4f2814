/*
 * Draws a label's text itself, shortening it anew at each paint, so a resize leaves no stale cut
 * text behind.
 */
#include "ui/elided_line.h"

#include <QFontMetrics>
#include <QPainter>

namespace rudodivo::ui {

ElidedLine::ElidedLine(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QLabel(text, parent), color_(color)
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidedLine::minimumSizeHint() const
{
    // Only the width is given up; the height stays QLabel's, so the line keeps its room.
    return {0, QLabel::minimumSizeHint().height()};
}

QString ElidedLine::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

}  // namespace rudodivo::ui
