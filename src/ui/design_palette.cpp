/*
 * Builds the colour palettes from the theme tokens and installs them together with the style and
 * the font. The menu palette starts as a copy of the general one and changes only its two surface
 * colours, so a change in designPalette reaches menus too.
 */
#include "ui/design_palette.h"

#include <QApplication>

#include "ui/design_font.h"
#include "ui/design_style.h"
#include "ui/theme.h"

namespace rudodivo::ui {

QPalette designPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, Theme::background());
    p.setColor(QPalette::WindowText, Theme::text());
    p.setColor(QPalette::Base, Theme::RowOpaque::insetField());
    p.setColor(QPalette::AlternateBase, Theme::surface());
    p.setColor(QPalette::Text, Theme::text());
    p.setColor(QPalette::Button, Theme::RowOpaque::control());
    p.setColor(QPalette::ButtonText, Theme::text());
    p.setColor(QPalette::Highlight, Theme::accent());
    p.setColor(QPalette::HighlightedText, Theme::text());
    p.setColor(QPalette::ToolTipBase, Theme::surfaceRaised());
    p.setColor(QPalette::ToolTipText, Theme::text());
    p.setColor(QPalette::PlaceholderText, Theme::dimmed());
    // The calls above name no colour group and so set Active, Inactive and Disabled alike. The
    // dimmed entries must follow them, or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, Theme::dimmed());
    p.setColor(QPalette::Disabled, QPalette::WindowText, Theme::dimmed());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::dimmed());
    return p;
}

QPalette menuPalette()
{
    QPalette p = designPalette();
    p.setColor(QPalette::Window, Theme::menuSurface());
    p.setColor(QPalette::Base, Theme::menuSurface());
    return p;
}

void applyDesign(QApplication& app)
{
    // QApplication takes ownership of the style.
    QApplication::setStyle(new DesignStyle);
    QApplication::setPalette(designPalette());
    QApplication::setPalette(menuPalette(), "QMenu");
    app.setFont(designFont(Theme::bodyFontSize));
}

}  // namespace rudodivo::ui
