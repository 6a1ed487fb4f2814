#include "ui/pin_accessory.h"

#include "ui/design_font.h"
#include "ui/field_well.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int pinFieldSidePadding = 7;
constexpr double pinFieldFontSize = 12.5;

// One masked field in its well at `top`.
DesignTextField* addPinField(QWidget& accessory, int top, const QString& placeholder)
{
    auto* well = new FieldWell(Binding<QString>::owning({}), true, Theme::insetField(), PinAccessory::fieldHeight,
                               pinFieldSidePadding, &accessory);
    well->setGeometry(0, top, PinAccessory::width, PinAccessory::fieldHeight);
    DesignTextField* field = well->field();
    field->setFont(designFont(pinFieldFontSize));
    field->setPlaceholderText(placeholder);
    return field;
}

}  // namespace

PinAccessory::PinAccessory(QWidget* parent)
    : QWidget(parent),
      pin_(addPinField(*this, 0, QStringLiteral("PIN"))),
      confirmation_(addPinField(*this, confirmationTop, QStringLiteral("Confirm PIN")))
{
    setFixedSize(width, height);
    // The dialog's keyboard focus goes to the PIN field, so typing starts
    // there; Return in either field chooses the dialog's default button.
    setFocusProxy(pin_);
    setTabOrder(pin_, confirmation_);
}

}  // namespace rudodivo::ui
