/*
 * Holds one text field in a widget of fixed height and paints the rounded face behind it from the
 * focus state the field reports.
 */
#include "ui/field_well.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/chrome_painter.h"

namespace rudodivo::ui {

FieldWell::FieldWell(Binding<QString> text, bool secure, const QColor& fill, int height, int sidePadding,
                     QWidget* parent)
    : QWidget(parent), field_(new DesignTextField(std::move(text), secure, this)), fill_(fill)
{
    setFixedHeight(height);
    // The border colour is chosen at paint time from focused_; without update() it would keep its
    // old colour until something else caused a repaint.
    field_->setOnFocusChange([this](bool focused) {
        focused_ = focused;
        update();
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(sidePadding, 0, sidePadding, 0);
    layout->addWidget(field_);
}

void FieldWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintControlFace(painter, rect(), controlCornerRadius, fill_, fieldBorderColor(focused_));
}

}  // namespace rudodivo::ui
