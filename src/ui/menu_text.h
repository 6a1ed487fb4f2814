#pragma once

// The text of a menu item or action that shows a title as it stands.
// Qt reads a single "&" in an action's text as the mark of the next
// letter's keyboard shortcut and draws no "&"; names typed by the
// administrator ("R&D Desk") must show as typed and give no shortcut, so
// every "&" is doubled. Any thread (plain strings).

#include <QString>

namespace rudodivo::ui {

QString menuText(QString title);

}  // namespace rudodivo::ui
