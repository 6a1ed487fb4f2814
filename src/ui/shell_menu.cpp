/*
 * Builds one menu from the rows of trayMenuRows() and places it in a tray icon or in a window's
 * menu bar. The constructor creates the actions once, install() decides where they appear, and
 * showFlags() later rewrites texts and enabled states in place. actions_ and commands_ are filled
 * in step, so one index means the same row in both.
 */
#include "ui/shell_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

#include "ui/application_icon.h"
#include "ui/menu_text.h"

namespace rudodivo::ui {

namespace {

// The title with its shortcut shown after a tab, as menus show shortcuts,
// without the action owning it (the window's own actions do).
QString rowText(const TrayMenuRow& row)
{
    // Rows without a command skip menuText() and show their title unchanged.
    if (row.command == TrayCommand::none)
        return QString::fromStdString(row.title);
    QString text = menuText(QString::fromStdString(row.title));
    if (!row.shortcut.empty())
        text +=
            QLatin1Char('\t') + QKeySequence(QString::fromStdString(row.shortcut)).toString(QKeySequence::NativeText);
    return text;
}

}  // namespace

ShellMenu::ShellMenu(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), menu_(new QMenu(QString::fromLatin1(label)))
{
    for (const TrayMenuRow& row : trayMenuRows(ShellFlags{})) {
        QAction* action = row.separator ? menu_->addSeparator() : menu_->addAction(rowText(row));
        actions_.push_back(action);
        commands_.push_back(row.command);
        if (row.command != TrayCommand::none) {
            // The lambda outlives the loop's rows, so it holds its own copy of the command.
            const TrayCommand command = row.command;
            connect(action, &QAction::triggered, this, [this, command] { handler_(command); });
        }
    }
}

ShellMenu::~ShellMenu()
{
    // The tray icon goes first because it refers to the menu; neither setContextMenu() nor
    // addMenu(QMenu*) takes ownership of it.
    delete tray_;
    delete menu_;
}

void ShellMenu::install(QMainWindow& window, bool useTray)
{
    if (useTray) {
        tray_ = new QSystemTrayIcon(trayIcon());
        tray_->setToolTip(QString::fromLatin1(label));
        tray_->setContextMenu(menu_);
        tray_->show();
        return;
    }
    QMenuBar* bar = window.menuBar();
    bar->addMenu(menu_);
    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    QAction* manual = help->addAction(QString::fromLatin1(helpItem));
    manual->setObjectName(QStringLiteral("makerPage"));
    // This action is not in actions_, so action() and showFlags() do not reach it.
    connect(manual, &QAction::triggered, this, [this] { handler_(TrayCommand::makerPage); });
}

void ShellMenu::showFlags(const ShellFlags& flags)
{
    // Matching by index needs the same row order for every set of flags.
    const std::vector<TrayMenuRow> rows = trayMenuRows(flags);
    for (std::size_t i = 0; i < rows.size() && i < actions_.size(); ++i) {
        if (rows[i].separator)
            continue;
        actions_[i]->setText(rowText(rows[i]));
        actions_[i]->setEnabled(rows[i].enabled);
    }
}

QAction* ShellMenu::action(TrayCommand command) const
{
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (commands_[i] == command)
            return actions_[i];
    }
    return nullptr;
}

QIcon ShellMenu::trayIcon()
{
    return designMarkIcon();
}

}  // namespace rudodivo::ui
