/*
 * Sets up a field well as a table cell: the constructor applies the look from the options once,
 * while setBinding() changes only the text's source, so a reused row keeps its fonts, colours and
 * width.
 */
#include "ui/row_field.h"

#include "ui/design_font.h"
#include "ui/theme.h"

namespace rudodivo::ui {

// Size and weight fall back separately: centred with a size of 14 and no weight gives 14 semibold.
RowFieldFont rowFieldFont(bool centered, std::optional<double> size, std::optional<QFont::Weight> weight)
{
    return {size.value_or(centered ? 12.0 : 12.5), weight.value_or(centered ? QFont::DemiBold : QFont::Normal)};
}

RowField::RowField(Binding<QString> text, const RowFieldOptions& options, QWidget* parent)
    : FieldWell(std::move(text), options.secure, Theme::RowOpaque::insetField(), cellHeight, options.centered ? 4 : 9,
                parent)
{
    const RowFieldFont font = rowFieldFont(options.centered, options.fontSize, options.fontWeight);
    field()->setFont(designFont(font.size, font.weight));
    field()->setAlignment((options.centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    field()->setPlaceholderText(options.placeholder);
    field()->setTextColor(options.textColor.isValid() ? options.textColor : Theme::text());
    field()->setOnCommit([] {});
    if (options.width)
        setFixedWidth(*options.width);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowField::setBinding(Binding<QString> text)
{
    // The binding is replaced first, so the refresh reads the new one.
    field()->setBinding(std::move(text));
    field()->refresh();
}

}  // namespace rudodivo::ui
