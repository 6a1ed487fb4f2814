/*
 * Doubles every ampersand, even doubled ones, so apply it once: "R&D" passed twice becomes
 * "R&&&&D".
 */
#include "ui/menu_text.h"

namespace rudodivo::ui {

QString menuText(QString title)
{
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    return title;
}

}  // namespace rudodivo::ui
