#pragma once

// The on/off switch cell of a table row: the opaque pill without a label,
// reacting on its capsule only, with no disabled look (pill_toggle.h).

#include "ui/pill_toggle.h"

namespace rudodivo::ui {

class RowPillToggle : public PillToggle {
public:
    explicit RowPillToggle(Binding<bool> isOn, QWidget* parent = nullptr)
        : PillToggle(std::move(isOn), QString(), PillLook::row, parent)
    {
    }
};

}  // namespace rudodivo::ui
