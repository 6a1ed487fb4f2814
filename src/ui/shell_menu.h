#pragma once

// The application's menu on the desktop: the tray icon's menu where the
// desktop has a tray (the label "Korvel Server" as its tooltip), else a
// "Korvel Server" menu (and a Help menu with the maker's page) in the main
// window's menu bar. Its rows and their enabled state follow
// trayMenuRows(); each choice is handed to the owner as a command. Rows
// show their shortcuts; the window itself carries Ctrl+, and Ctrl+Q.
// Main thread.

#include <QIcon>
#include <QObject>

#include <functional>
#include <vector>

#include "ui/tray_menu_rows.h"

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;

namespace rudodivo::ui {

class ShellMenu : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(TrayCommand)>;

    static constexpr const char* label = "Korvel Server";
    static constexpr const char* helpItem = "Korvel Rudodivo Server Manual";

    explicit ShellMenu(Handler handler, QObject* parent = nullptr);
    ~ShellMenu() override;

    // In a tray icon when `useTray`, else in `window`'s menu bar.
    void install(QMainWindow& window, bool useTray);
    // Shows the rows for these flags.
    void showFlags(const ShellFlags& flags);

    bool usesTray() const { return tray_ != nullptr; }
    QMenu* menu() const { return menu_; }
    // The rows' actions in order (separators included).
    const std::vector<QAction*>& actions() const { return actions_; }
    // The first row running `command`; null for none.
    QAction* action(TrayCommand command) const;

    // The icon of the tray: a broadcast glyph drawn for any size.
    static QIcon trayIcon();

private:
    Handler handler_;
    QMenu* menu_;
    QSystemTrayIcon* tray_ = nullptr;
    std::vector<QAction*> actions_;
    std::vector<TrayCommand> commands_;
};

}  // namespace rudodivo::ui
