#pragma once

// The Users page: a toolbar (add, remove, the displayed group, copy and
// paste of permissions) over the table of every account, one UserRow
// each, under the two-band header. A thin view over UsersPageModel: it
// redraws after every change of the model (on the main loop's next turn)
// and of the page's own state (at once). While on screen it holds the
// application's Ctrl+C / Ctrl+V keys for copy and paste.
//
// Main thread. The model outlives the page.

#include <QWidget>

#include <set>
#include <string>
#include <vector>

#include "ui/users_page_model.h"

namespace rudodivo::ui {

class KeyHintButton;
class TableScroller;
class TableToolbarButton;
class UserRow;
class UsersTableHeader;
template <class T>
class WidthLockedPicker;

class UsersPage : public QWidget {
    Q_OBJECT
public:
    explicit UsersPage(PageModel& model, QWidget* parent = nullptr);
    ~UsersPage() override;

    UsersPageModel& pageModel() { return page_; }

    // --- For tests and tools -----------------------------------------------
    TableToolbarButton* addButton() const { return add_; }
    TableToolbarButton* removeButton() const { return remove_; }
    WidthLockedPicker<Uuid>* groupPicker() const { return picker_; }
    KeyHintButton* copyButton() const { return copy_; }
    KeyHintButton* pasteButton() const { return paste_; }
    UsersTableHeader* tableHeader() const { return header_; }
    TableScroller* table() const { return table_; }
    // The row showing account `index`, when it is in view.
    UserRow* row(std::size_t index) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLayout* buildToolbar();
    void refresh();
    void refreshToolbar();
    void refreshHeader();
    void renderRow(UserRow* row, std::size_t index);

    UsersPageModel page_;
    TableToolbarButton* add_ = nullptr;
    TableToolbarButton* remove_ = nullptr;
    WidthLockedPicker<Uuid>* picker_ = nullptr;
    KeyHintButton* copy_ = nullptr;
    KeyHintButton* paste_ = nullptr;
    UsersTableHeader* header_ = nullptr;
    TableScroller* table_ = nullptr;

    // Worked out once per redraw for every row shown.
    std::set<std::string> online_;
    std::vector<bool> repeatedNames_;
    std::vector<std::optional<Uuid>> slots_;
};

}  // namespace rudodivo::ui
