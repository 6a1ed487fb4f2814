// table-kit-demo: the admin table kit on 300 made-up users.
//   table-kit-demo                      opens the window
//   table-kit-demo --screenshot out.png opens it, pops up a row's level
//                                       menu, writes a screenshot of the
//                                       screen and quits (run under Xvfb)

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "demo_table.h"
#include "ui/design_palette.h"
#include "ui/row_dropdown.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    rudodivo::ui::applyDesign(app);
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, "Print this usage and quit.");
    parser.addOption(help);
    QCommandLineOption screenshot("screenshot", "Write a screenshot with an open menu to <file> and quit.", "file");
    parser.addOption(screenshot);
    const bool understood = parser.parse(QCoreApplication::arguments()) && parser.positionalArguments().isEmpty();
    if (!understood || parser.isSet(help)) {
        const QString usage = "usage: table-kit-demo [--screenshot FILE]\n"
                              "Opens the admin table kit on 300 made-up users; with --screenshot, opens a row's\n"
                              "menu, writes a screenshot of the screen to FILE and quits (run it under Xvfb).\n";
        if (understood) {
            std::fputs(qPrintable(usage), stdout);
            return 0;
        }
        const QString error = parser.errorText().isEmpty() ? "unexpected arguments" : parser.errorText();
        std::fprintf(stderr, "table-kit-demo: %s\n%s", qPrintable(error), qPrintable(usage));
        return 2;
    }

    rudodivo::tools::DemoTable page;
    page.resize(1100, 700);
    page.setWindowTitle("Table kit");
    page.show();
    if (parser.isSet(screenshot)) {
        const QString path = parser.value(screenshot);
        QTimer::singleShot(300, &page, [&page] {
            auto* row = page.table()->rowWidget(2);
            if (row != nullptr) {
                if (auto* level = row->findChild<rudodivo::ui::RowDropdownBase*>())
                    level->openMenu();
            }
        });
        QTimer::singleShot(800, &page, [path] {
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
