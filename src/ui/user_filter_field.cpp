/*
 * Shows a one-line filter editor inside a painted well with a magnifying glass. The editor is a
 * child widget that owns the bound text, while the well and the glass are drawn by the parent's
 * paintEvent(), so the layout only has to keep their space free.
 */
#include "ui/user_filter_field.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/design_text_field.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int filterWidth = 210;
constexpr int filterHeight = 24;
constexpr int filterSidePadding = 10;
constexpr int glassGap = 8;
constexpr double glassSize = 11.5;
// A medium stroke, between regular and semibold.
constexpr double glassWeight = 1.15;
constexpr double filterFontSize = 12.5;

}  // namespace

UserFilterField::UserFilterField(Binding<QString> text, QWidget* parent)
    : QWidget(parent), field_(new DesignTextField(std::move(text), false, this))
{
    setFixedSize(filterWidth, filterHeight);
    field_->setFont(designFont(filterFontSize));
    field_->setTextColor(Theme::text());
    field_->setPlaceholderText(QStringLiteral("Filter users"));
    // Works on a copy of the field's own palette, so only the prompt's colour changes.
    QPalette prompt = field_->palette();
    prompt.setColor(QPalette::PlaceholderText, Theme::dimmed());
    field_->setPalette(prompt);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(filterSidePadding, 0, filterSidePadding, 0);
    layout->setSpacing(glassGap);
    // The glass is no widget, so an empty strip holds its place; the cast cuts 11.5 to 11 pixels.
    layout->addSpacing(static_cast<int>(glassSize));
    layout->addWidget(field_, 1);
}

void UserFilterField::refresh()
{
    field_->refresh();
}

void UserFilterField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintControlFace(painter, rect(), controlCornerRadius, Theme::RowOpaque::insetField(), ControlChrome::border());
    // Starts at the same side padding as the layout's strip; the two must change together or the
    // text runs into the glass.
    const QRectF glass(filterSidePadding, 0, glassSize, height());
    paintSymbol(painter, glass, QStringLiteral("magnifyingglass"), glassSize, Theme::muted(), glassWeight);
}

}  // namespace rudodivo::ui
