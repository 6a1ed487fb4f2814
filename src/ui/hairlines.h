#pragma once

// Lines and borders exactly one device pixel thick on any display. Sizes are
// logical pixels; a device pixel is 1 / scale of them on a scaled desktop.

namespace rudodivo::ui {

// One device pixel in logical pixels at a display scale: 1 / scale above 1,
// else 1 (a scale of 1 or less never gives a line thinner than a pixel).
double hairlineThickness(double displayScale);

namespace Hairlines {
// One device pixel on the primary screen; 0.5 when there is no screen (no
// application yet, or one without screens). Main thread.
double width();
}  // namespace Hairlines

}  // namespace rudodivo::ui
