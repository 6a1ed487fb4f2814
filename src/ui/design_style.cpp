/*
 * Wraps Qt's Fusion style and answers two style hints itself, passing the others on to it.
 */
#include "ui/design_style.h"

#include <QStyleFactory>

namespace rudodivo::ui {

// The proxy takes ownership of the style the factory creates.
DesignStyle::DesignStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int DesignStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_EtchDisabledText:
        return 0;
    case SH_Menu_Scrollable:
        return 1;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

}  // namespace rudodivo::ui
