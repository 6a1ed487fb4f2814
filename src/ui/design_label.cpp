/*
 * Builds a QLabel coloured through its own palette.
 */
#include "ui/design_label.h"

namespace rudodivo::ui {

QLabel* designLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Under the default, Qt::AutoText, text that looks like HTML would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace rudodivo::ui
