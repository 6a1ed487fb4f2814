/*
 * Fits the inherited text field out for a settings card: the base class creates the field and
 * paints its well, and this constructor adds the size policy, font, alignment, placeholder and
 * commit callback.
 */
#include "ui/field_box.h"

#include "ui/design_font.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int fieldBoxSidePadding = 7;
constexpr double fieldBoxFontSize = 12.5;

}  // namespace

FieldBox::FieldBox(const QString& placeholder, Binding<QString> text, Qt::Alignment alignment, bool isSecure,
                   bool /*monospaced*/, std::function<void()> onCommit, QWidget* parent)
    : FieldWell(std::move(text), isSecure, Theme::insetField(), boxHeight, fieldBoxSidePadding, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field()->setFont(designFont(fieldBoxFontSize));
    // Vertical centring is added here, so a caller passes only the horizontal flag.
    field()->setAlignment(alignment | Qt::AlignVCenter);
    field()->setPlaceholderText(placeholder);
    field()->setOnCommit(std::move(onCommit));
}

}  // namespace rudodivo::ui
