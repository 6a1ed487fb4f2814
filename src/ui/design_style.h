#pragma once

// The application's style: Fusion, less two of its habits that do not fit
// the dark design. Disabled text is drawn once, in its dimmed colour, with
// no light echo one pixel below and right (Fusion's etched look, which on
// the dark menus made disabled items look blurred and almost as bright as
// enabled ones). A pop-up menu taller than its screen scrolls within the
// screen, opening over its control, instead of opening in columns at the
// top of the screen. Main thread.

#include <QProxyStyle>

namespace rudodivo::ui {

class DesignStyle final : public QProxyStyle {
    Q_OBJECT
public:
    DesignStyle();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace rudodivo::ui
