#pragma once

// A page built from the admin table kit only, for trying the kit by hand
// and for the tests that drive it like a page: 300 made-up users in a
// 1,764 px wide table with every row control (text, secure and digits-only
// fields, a switch, a level dropdown, a colour dropdown, a menu button), a
// toolbar that adds and removes rows, a level shown dimmed for muted users,
// row selection (by a click, or by the table's keys, which also remove the
// selected row), and Ctrl+C / Ctrl+V that copy the selected row's settings
// onto another row through the page's own clipboard. Like a real page it
// never keeps widget state of its own: every edit changes `users` and
// re-renders the table, which reloads only when the number of rows changed.
// Main thread.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/table_scroller.h"

namespace rudodivo::tools {

struct DemoUser {
    QString name;
    QString password;
    QString port;  // digits only
    bool muted = false;
    int level = 0;   // dB
    QString colour;  // hex text
    int feed = 0;
    QString notes;
};

class DemoTable : public QWidget {
    Q_OBJECT
public:
    explicit DemoTable(int rows = 300, QWidget* parent = nullptr);

    ui::TableScroller* table() const { return table_; }
    const std::vector<DemoUser>& users() const { return users_; }
    std::optional<std::size_t> selected() const { return selected_; }

    void addUser();
    void removeSelected();
    void select(std::optional<std::size_t> row);
    // One edit of one user, as a page makes it: change, then re-render.
    template <class Change>
    void edit(std::size_t row, Change change)
    {
        if (row >= users_.size())
            return;
        change(users_[row]);
        refresh();
    }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    QWidget* makeHeader();

    std::vector<DemoUser> users_;
    std::optional<std::size_t> selected_;
    std::optional<DemoUser> clipboard_;
    ui::TableScroller* table_ = nullptr;
    QWidget* removeButton_ = nullptr;
};

}  // namespace rudodivo::tools
