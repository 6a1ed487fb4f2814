// table-kit-demo: the admin table kit on 300 made-up users.
//   table-kit-demo                      opens the window
//   table-kit-demo --screenshot out.png opens it, pops up a row's level
//                                       menu, writes a screenshot of the
//                                       screen and quits (run under Xvfb)

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "demo_table.h"
#include "ui/design_palette.h"
#include "ui/row_dropdown.h"

namespace {

constexpr const char* usage = "usage: table-kit-demo [--screenshot FILE]\n"
                              "Opens the admin table kit on 300 made-up users; with --screenshot, opens a row's\n"
                              "menu, writes a screenshot of the screen to FILE and quits (run it under Xvfb).\n";

// The screenshot's file when one is asked for; exits with
// the usage for --help (0) and for arguments it does not know (2). Read
// before the application is made: without a display, making it aborts.
std::optional<QString> screenshotArgument(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    const QCommandLineOption help({"h", "help"}, "Print this usage and quit.");
    parser.addOption(help);
    const QCommandLineOption screenshot("screenshot", "Write a screenshot with an open menu to <file> and quit.",
                                        "file");
    parser.addOption(screenshot);
    const bool understood = parser.parse(arguments) && parser.positionalArguments().isEmpty();
    if (understood && parser.isSet(help)) {
        std::fputs(usage, stdout);
        std::exit(0);
    }
    if (!understood) {
        const QString error = parser.errorText().isEmpty() ? "unexpected arguments" : parser.errorText();
        std::fprintf(stderr, "table-kit-demo: %s\n%s", qPrintable(error), usage);
        std::exit(2);
    }
    if (!parser.isSet(screenshot))
        return std::nullopt;
    return parser.value(screenshot);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<QString> screenshotPath = screenshotArgument(argc, argv);
    QApplication app(argc, argv);
    rudodivo::ui::applyDesign(app);

    rudodivo::tools::DemoTable page;
    page.resize(1100, 700);
    page.setWindowTitle("Table kit");
    page.show();
    if (screenshotPath) {
        QTimer::singleShot(300, &page, [&page] {
            auto* row = page.table()->rowWidget(2);
            if (row != nullptr) {
                if (auto* level = row->findChild<rudodivo::ui::RowDropdownBase*>())
                    level->openMenu();
            }
        });
        QTimer::singleShot(800, &page, [path = *screenshotPath] {
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(path);
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
