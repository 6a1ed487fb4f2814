#pragma once

// Driving a table page as the administrator does: the page on screen over a
// real model, clicks on its rows, clicking a dropdown or menu button and
// choosing an entry of the menu it pops up, reading that menu's titles and
// check marks, and pasting into a field. Main thread; offscreen.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/real_page_model.h"
#include "ui/native_menu.h"

namespace rudodivo::testing {

// Shows `page` and waits until it is the active window.
inline bool showPage(QWidget& page)
{
    page.resize(1500, 700);
    page.show();
    page.activateWindow();
    return QTest::qWaitForWindowActive(&page);
}

// A table page (its rows with a number label) on screen over a real model
// that has loaded `adjust`ed factory settings, with `devices` as its audio
// devices.
template <class Page>
class TablePageOnScreen {
public:
    explicit TablePageOnScreen(const std::function<void(AdminConfig&)>& adjust = {},
                               std::vector<AudioDeviceInfo> devices = {})
        : rig(adjust)
    {
        rig.audioDevices->listed = std::move(devices);
        loaded = rig.loaded();
        page = std::make_unique<Page>(*rig.pageModel);
        shown = showPage(*page);
    }

    // Lets the page follow the model's last changes (the observer's turn).
    void settle() { QCoreApplication::processEvents(); }
    auto* row(std::int64_t index) const { return page->row(index); }
    const AdminConfig& config() const { return rig.pageModel->config(); }
    // Clicks the row outside its controls (on its number).
    void clickRow(std::int64_t index) { QTest::mouseClick(row(index)->numberLabel(), Qt::LeftButton); }

    RealPageModel rig;
    bool loaded = false;
    bool shown = false;
    std::unique_ptr<Page> page;
};

// Clicks `control` (a RowDropdown or a NativeMenuButton) and answers the
// menu it opened; null when none opened.
template <class Control>
rudodivo::ui::NativeMenu* clickOpen(Control* control)
{
    QTest::mouseClick(control, Qt::LeftButton);
    return control->openedMenu();
}

inline std::vector<std::string> menuTitles(const QMenu* menu)
{
    std::vector<std::string> titles;
    for (const QAction* action : menu->actions())
        titles.push_back(action->text().toStdString());
    return titles;
}

inline std::vector<std::string> checkedTitles(const QMenu* menu)
{
    std::vector<std::string> titles;
    for (const QAction* action : menu->actions()) {
        if (action->isChecked())
            titles.push_back(action->text().toStdString());
    }
    return titles;
}

// Opens the control's menu and chooses the entry titled `title`; false
// when there was no menu or no such entry.
template <class Control>
bool choose(Control* control, const QString& title)
{
    rudodivo::ui::NativeMenu* menu = clickOpen(control);
    if (menu == nullptr)
        return false;
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            action->trigger();
            menu->close();
            return true;
        }
    }
    menu->close();
    return false;
}

// Puts `text` on the clipboard and pastes it into the focused field with
// Ctrl+V, replacing what the field holds.
inline void pasteInto(QLineEdit* field, const QString& text)
{
    QApplication::clipboard()->setText(text);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

}  // namespace rudodivo::testing
