/*
 * Paints the design's mark into one pixmap per size and offers it whenever the application has no
 * icon set.
 */
#include "ui/application_icon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

QIcon designMarkIcon()
{
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        // A new QPixmap starts with undefined pixels, so it is cleared before the mark goes on.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintSymbol(painter, QRectF(0, 0, side, side), QStringLiteral("dot.radiowaves.left.and.right"), side * 0.9,
                    Theme::text(), 1.4);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon applicationIcon()
{
    const QIcon own = QApplication::windowIcon();
    return own.isNull() ? designMarkIcon() : own;
}

}  // namespace rudodivo::ui
