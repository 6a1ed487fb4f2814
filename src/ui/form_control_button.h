#pragma once

// The text button of the settings cards and toolbars ("Check Port Status",
// "Export", "Clear Patch"): a flat rounded face in the control chrome, one
// line of semibold 12.5 px text (optionally after a symbol), shrinking to 85 %
// before it is cut, a one-pixel border, and the pointing-hand cursor while the
// pointer is over it. It has one look; there is no default or destructive
// variant. It takes the focus by Tab (with the focus ring) and Space presses
// it. Main thread.

#include <QColor>

#include "ui/hover_button.h"

namespace rudodivo::ui {

// The face's fill, in this order: disabled, pressed, hovered, idle. Pressed
// and hovered look the same; a disabled button ignores both.
const QColor& formButtonFill(bool enabled, bool pressed, bool hovered);

class FormControlButton : public HoverButton {
    Q_OBJECT
public:
    // `height` is fixed; a stretching button takes the width offered and has
    // no side padding, another is as wide as its label plus 12 px each side.
    FormControlButton(const QString& title, double height = 24, bool stretches = false, QWidget* parent = nullptr);

    // A symbol drawn before the title (symbol_icon.h names); empty for none.
    void setSymbol(const QString& symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double labelWidth() const;

    const double height_;
    const bool stretches_;
    QString symbol_;
};

}  // namespace rudodivo::ui
