#pragma once

// A DesignTextField in a rounded well of a fixed height: the well's fill,
// and a one-pixel border that turns to the accent while the field has the
// keyboard focus. The common body of the settings cards' field box and the
// table rows' text cell. Main thread.

#include <QColor>
#include <QWidget>

#include "ui/binding.h"
#include "ui/design_text_field.h"

namespace rudodivo::ui {

class FieldWell : public QWidget {
    Q_OBJECT
public:
    FieldWell(Binding<QString> text, bool secure, const QColor& fill, int height, int sidePadding, QWidget* parent);

    DesignTextField* field() const { return field_; }
    bool isFocused() const { return focused_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesignTextField* field_;
    QColor fill_;
    bool focused_ = false;
};

}  // namespace rudodivo::ui
