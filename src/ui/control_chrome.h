#pragma once

// The fills and borders that the self-drawn controls share (form buttons,
// field boxes, pickers, table controls). Made once, on first use; any thread.

#include <QColor>

namespace rudodivo::ui::ControlChrome {

const QColor& visibleFill();     // translucent white over the card: idle face
const QColor& disabledFill();    // fainter face of a disabled control
const QColor& activeFill();      // opaque, darker than the cards: hovered or pressed
const QColor& border();          // one-pixel border of an enabled control
const QColor& disabledBorder();  // and of a disabled one

}  // namespace rudodivo::ui::ControlChrome
