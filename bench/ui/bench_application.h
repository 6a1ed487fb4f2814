#pragma once

// The one QApplication of a page benchmark: offscreen unless the
// environment names a platform, with the admin window's design applied.
// Made on first call, on the benchmark's main thread, and never destroyed.

#include <QApplication>
#include <QString>

#include "ui/design_palette.h"

namespace rudodivo::ui {

inline QApplication& benchApplication()
{
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        // The offscreen platform says so for every window it sizes.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains(QStringLiteral("propagateSizeHints")))
                qt_message_output(type, context, message);
        });
        auto* made = new QApplication(argc, argv);
        applyDesign(*made);
        return made;
    }();
    return *app;
}

}  // namespace rudodivo::ui
