#pragma once

// The admin window's one dark look: every colour (sRGB), font size and
// layout metric that pages and controls use, named by role. Colours are made
// once, on first use (thread-safe), and never change; sizes are logical
// pixels (the desktop's scale turns them into device pixels); meter
// thresholds are dB.

#include <QColor>

namespace rudodivo::ui::Theme {

const QColor& background();     // window, page and table-card background
const QColor& surface();        // sidebar, page header band
const QColor& surfaceRaised();  // table header bands, menus
const QColor& card();           // settings cards, zebra rows
const QColor& hairline();       // dividers, card dividers, table rules
const QColor& hairlineStrong();
const QColor& text();          // primary text
const QColor& muted();         // secondary text, subtitles
const QColor& dimmed();        // tertiary text
const QColor& sectionTitle();  // card and section titles, group header cells
const QColor& rowLabel();      // card row labels, table column headers
const QColor& accent();        // selection bar, focus, accents
const QColor& accentFill();    // fill of a selected table row
const QColor& green();         // positive states
const QColor& amber();         // warnings
const QColor& red();           // errors and talk grants
const QColor& stateTalk();
const QColor& stateListen();
const QColor& statePriority();
const QColor& stateError();
const QColor& tableHeaderFill();
const QColor& tableOuterBorder();  // outer border of table and settings cards
const QColor& insetField();        // fill of the field box
const QColor& menuSurface();
const QColor& meterTrack();

inline constexpr double bodyFontSize = 13.5;
inline constexpr double smallFontSize = 12.5;
inline constexpr double sectionTitleFontSize = 15;
inline constexpr double pageTitleFontSize = 17;
inline constexpr double sidebarFontSize = 15;
// The header band and the brand block beside it, measured from the top of
// the window's content. The design's band is 93 px under a transparent
// title bar that covers its top 28 px; here the window manager's title bar
// (and the menu bar) stand above the content, so the band keeps only the
// 65 px that show.
inline constexpr double headerBandHeight = 65;
inline constexpr double controlHeight = 24;
inline constexpr double sidebarWidth = 164;
inline constexpr double meterAmberDB = -20;
inline constexpr double meterRedDB = -6;
inline constexpr double meterFloorDB = -60;

// Fully opaque row colours: table rows scroll over zebra stripes and
// selection fills, so their controls must not let those show through.
namespace RowOpaque {
const QColor& control();   // buttons and dropdowns in rows and toolbars
const QColor& pillOff();   // track of a pill toggle that is off
const QColor& chipOff();   // talk or listen chip that is off
const QColor& disabled();  // disabled toolbar buttons and pickers
const QColor& chipDenied();
const QColor& insetField();  // text fields in table rows
const QColor& footerButton();
}  // namespace RowOpaque

}  // namespace rudodivo::ui::Theme
