/*
 * Defines the palette as functions returning references to function-local constants, so callers
 * may keep a reference instead of copying the colour. A macro generates the plain tokens. The
 * state, table header and menu roles call another token rather than repeat its value, so a change
 * to that token reaches them as well.
 */
#include "ui/theme.h"

namespace rudodivo::ui::Theme {

namespace {

// Channels and alpha are fractions from 0 to 1; without an alpha the colour is opaque.
QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// A translucent white lightens whatever lies under it: white(0.10) over black shows as a 10 %
// grey.
QColor white(double a)
{
    return rgb(1, 1, 1, a);
}

}  // namespace

// The commas inside rgb(...) are shielded by its own parentheses, so the whole call arrives as one
// macro argument.
#define RUDODIVO_TOKEN(name, value)                                                                                    \
    const QColor& name()                                                                                               \
    {                                                                                                                  \
        static const QColor c = value;                                                                                 \
        return c;                                                                                                      \
    }

RUDODIVO_TOKEN(background, rgb(0.082, 0.090, 0.106))
RUDODIVO_TOKEN(surface, rgb(0.122, 0.129, 0.157))
RUDODIVO_TOKEN(surfaceRaised, rgb(0.169, 0.180, 0.216))
RUDODIVO_TOKEN(card, rgb(0.122, 0.129, 0.157, 0.74))
RUDODIVO_TOKEN(hairline, white(0.10))
RUDODIVO_TOKEN(hairlineStrong, white(0.16))
RUDODIVO_TOKEN(text, rgb(0.900, 0.906, 0.918))
RUDODIVO_TOKEN(muted, rgb(0.604, 0.627, 0.659))
RUDODIVO_TOKEN(dimmed, rgb(0.420, 0.443, 0.471))
RUDODIVO_TOKEN(sectionTitle, rgb(0.760, 0.820, 0.885))
RUDODIVO_TOKEN(rowLabel, rgb(0.835, 0.850, 0.872))
RUDODIVO_TOKEN(accent, rgb(0.353, 0.663, 0.902))
RUDODIVO_TOKEN(accentFill, rgb(0.353, 0.663, 0.902, 0.16))
RUDODIVO_TOKEN(green, rgb(0.310, 0.722, 0.478))
RUDODIVO_TOKEN(amber, rgb(0.878, 0.635, 0.227))
RUDODIVO_TOKEN(red, rgb(0.867, 0.361, 0.361))
RUDODIVO_TOKEN(tableOuterBorder, white(0.12))
RUDODIVO_TOKEN(insetField, rgb(0, 0, 0, 0.18))
RUDODIVO_TOKEN(meterTrack, white(0.20))

const QColor& stateTalk()
{
    return red();
}
const QColor& stateListen()
{
    return green();
}
const QColor& statePriority()
{
    return amber();
}
const QColor& stateError()
{
    return red();
}
const QColor& tableHeaderFill()
{
    return surfaceRaised();
}
const QColor& menuSurface()
{
    return surfaceRaised();
}

namespace RowOpaque {
// No alpha is passed in this block, which keeps these colours opaque. insetField here is a
// separate function from the translucent one in the enclosing namespace.
RUDODIVO_TOKEN(control, rgb(0.188, 0.196, 0.208))
RUDODIVO_TOKEN(pillOff, rgb(0.227, 0.235, 0.251))
RUDODIVO_TOKEN(chipOff, rgb(0.173, 0.180, 0.196))
RUDODIVO_TOKEN(disabled, rgb(0.133, 0.141, 0.153))
RUDODIVO_TOKEN(chipDenied, rgb(0.110, 0.118, 0.133))
RUDODIVO_TOKEN(insetField, rgb(0.067, 0.075, 0.086))
RUDODIVO_TOKEN(footerButton, rgb(0.165, 0.173, 0.184))
}  // namespace RowOpaque

#undef RUDODIVO_TOKEN

}  // namespace rudodivo::ui::Theme
