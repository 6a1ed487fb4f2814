#pragma once

// The on/off switch: a 31 × 18 px pill with a 14 px round knob at its
// trailing end when on, its leading end when off, after an optional label.
// A click (on label or pill) writes the flipped value through the binding;
// the knob jumps, without animation, to what the binding then holds. Two
// looks: the settings-card switch (translucent, with a faint disabled look)
// and the table-row switch (opaque, no label and no disabled look). It
// takes the focus by Tab (Space flips it) and then shows the focus ring
// around the pill, in a margin of its own around the pill. Main thread.

#include <QAbstractButton>
#include <QColor>

#include "ui/binding.h"

namespace rudodivo::ui {

enum class PillLook {
    form,
    row
};

struct PillColors {
    QColor track;
    QColor knob;
    QColor border;
    double shadowOpacity = 0;  // black, under the knob
};

PillColors pillColors(PillLook look, bool enabled, bool on);

class PillToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int pillWidth = 31;
    static constexpr int pillHeight = 18;
    static constexpr int knobSize = 14;
    // Room around the pill for the focus ring and a one-pixel gap.
    static constexpr int ringMargin = 3;

    PillToggle(Binding<bool> isOn, const QString& label = {}, PillLook look = PillLook::form,
               QWidget* parent = nullptr);

    void setBinding(Binding<bool> isOn);
    bool isOn() const;
    // The pill's rectangle inside the widget, logical pixels.
    QRectF pillRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void flip();

    Binding<bool> isOn_;
    const PillLook look_;
};

}  // namespace rudodivo::ui
