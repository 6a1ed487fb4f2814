/*
 * Shows a page with a toolbar above a scrolling table whose row widgets are slots reused for
 * different users. The user vector is the one store. A control writes through its binding into
 * DemoRow::edit, on to DemoTable::edit, which changes the vector and calls refresh(), and the
 * table then fills its slots again through DemoRow::show. Selection and the page's clipboard live
 * beside the vector, and a selection change goes through the same refresh().
 */
#include "demo_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/copy_paste_keys.h"
#include "ui/db_format.h"
#include "ui/hex_color.h"
#include "ui/native_menu_button.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/table_header_cells.h"
#include "ui/table_rules.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"

namespace rudodivo::tools {

using namespace rudodivo::ui;

namespace {

// Each string is both the stored value and the label of a colour choice. madeUpUser picks with i %
// 5, so that divisor has to follow the number of entries.
const char* const swatches[] = {"#DD5C5C", "#E0A23A", "#4FB87A", "#5AA9E6", "#A078E0"};
constexpr int feedCount = 8;

// Column widths; the notes column takes what is left of the 1,764 px.
constexpr int nameWidth = 260;
// The seven fixed widths add up to 890, which leaves 874 of the 1,764 px for the notes. Header and
// rows both build from these constants, and that keeps their grid lines in step.
constexpr int passwordWidth = 160;
constexpr int portWidth = 90;
constexpr int switchWidth = 80;
constexpr int levelWidth = 110;
constexpr int colourWidth = 70;
constexpr int feedWidth = 120;

// Filters first and cuts afterwards, so other characters do not use up the five places:
// "80a-12345" becomes "8012345" and then "80123".
QString digitsOf(const QString& text)
{
    QString digits;
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits.left(5);
}

// A cell of a fixed width (or stretching) holding one control, with the
// column's grid line.
QWidget* cell(QWidget* control, std::optional<int> width)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    // The side margins take 12 px off a fixed width, which is why the dropdowns are made 12
    // narrower than their columns: 110 gives 98 and 70 gives 58.
    layout->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(control);
    if (width)
        box->setFixedWidth(*width);
    addGridLine(box, false);
    return box;
}

// One row slot: made once, shown for many rows as the table scrolls.
class DemoRow final : public TableRow {
public:
    // Builds the controls once, on bindings that own an empty value. They mean nothing until
    // show() ties them to a user.
    explicit DemoRow(DemoTable* page) : page_(page)
    {
        RowFieldOptions text;
        text.placeholder = "Name";
        name_ = new RowField(Binding<QString>::owning({}), text);
        RowFieldOptions secret;
        secret.placeholder = "Password";
        secret.secure = true;
        password_ = new RowField(Binding<QString>::owning({}), secret);
        RowFieldOptions digits;
        digits.placeholder = "Port";
        digits.centered = true;
        digits.monospaced = true;
        port_ = new RowField(Binding<QString>::owning({}), digits);
        RowFieldOptions free;
        free.placeholder = "Notes";
        notes_ = new RowField(Binding<QString>::owning({}), free);
        muted_ = new RowPillToggle(Binding<bool>::owning(false));
        std::vector<RowDropdown<int>::Option> levels;
        for (int db : DBFormat::levelOptions())
            levels.push_back({db, DBFormat::db(db), {}});
        level_ = new RowDropdown<int>(levels, Binding<int>::owning(0), levelWidth - 12, Theme::text());
        std::vector<RowDropdown<QString>::Option> colours;
        for (const char* hex : swatches)
            colours.push_back({hex, hex, colorFromHex(hex)});
        colour_ = new RowDropdown<QString>(colours, Binding<QString>::owning({}), colourWidth - 12, Theme::text());
        feedLabel_ = new QLabel;
        // The menu gets a function instead of a list, so its items are worked out from whichever
        // row the slot stands for when it is called.
        feed_ = new NativeMenuButton(
            150, [this] { return feedItems(); }, feedLabel_);

        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(cell(name_, nameWidth));
        layout->addWidget(cell(password_, passwordWidth));
        layout->addWidget(cell(port_, portWidth));
        layout->addWidget(cell(muted_, switchWidth));
        layout->addWidget(cell(level_, levelWidth));
        layout->addWidget(cell(colour_, colourWidth));
        layout->addWidget(cell(feed_, feedWidth));
        layout->addWidget(cell(notes_, std::nullopt), 1);
    }

    // Moves the slot to another user. The row must be below the user count, as the lookup does not
    // check it. row_ is set first because every binding below finds its user through it.
    void show(std::size_t row)
    {
        row_ = row;
        const DemoUser& user = page_->users()[row];
        // An empty selection equals no row, so nothing is highlighted then. Striping starts at the
        // second row: index 0 is plain, index 1 striped.
        setLook(page_->selected() == row, row % 2 == 1);
        // Getter and setter capture the slot, not the user, and look the user up on each call.
        // Names are cut to 24 characters before they are stored.
        name_->setBinding({[this] { return user_().name; },
                           [this](const QString& v) { edit([&](auto& u) { u.name = v.left(24); }); }});
        password_->setBinding({[this] { return user_().password; },
                               [this](const QString& v) { edit([&](auto& u) { u.password = v; }); }});
        port_->setBinding({[this] { return user_().port; },
                           [this](const QString& v) { edit([&](auto& u) { u.port = digitsOf(v); }); }});
        muted_->setBinding(
            {[this] { return user_().muted; }, [this](const bool& v) { edit([&](auto& u) { u.muted = v; }); }});
        level_->setBinding(
            {[this] { return user_().level; }, [this](const int& v) { edit([&](auto& u) { u.level = v; }); }});
        // A muted user's level is shown dimmed: the colour is the row's own.
        level_->setTitleColor(user.muted ? Theme::muted() : Theme::text());
        colour_->setBinding(
            {[this] { return user_().colour; }, [this](const QString& v) { edit([&](auto& u) { u.colour = v; }); }});
        notes_->setBinding(
            {[this] { return user_().notes; }, [this](const QString& v) { edit([&](auto& u) { u.notes = v; }); }});
        // The feed button has no binding, so its label is written by hand on each show. Feeds are
        // stored from 0 and shown from 1.
        feedLabel_->setText(QString("Feed %1").arg(user.feed + 1));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        page_->select(row_);
        event->accept();
    }

private:
    // Looked up afresh each time, since adding or removing users can move the vector's elements
    // and leave a kept reference dangling.
    const DemoUser& user_() const { return page_->users()[row_]; }

    template <class Change>
    void edit(Change change)
    {
        page_->edit(row_, change);
    }

    // Dimming goes by the stored index, so the dimmed items read Feed 2, 4, 6 and 8. Each action
    // copies its feed number because it runs after the loop has ended; the inner change may use
    // references, as the page applies it at once.
    std::vector<NativeMenuItem> feedItems()
    {
        std::vector<NativeMenuItem> items;
        for (int feed = 0; feed < feedCount; ++feed) {
            // Odd feeds have no source: dimmed, still selectable.
            items.push_back({QString("Feed %1").arg(feed + 1), user_().feed == feed, std::nullopt, feed % 2 == 1,
                             [this, feed] { edit([&](auto& u) { u.feed = feed; }); }});
        }
        return items;
    }

    DemoTable* page_;
    // Index of the user shown now. Only show() changes it; bindings, menu and mouse presses all
    // read it.
    std::size_t row_ = 0;
    RowField* name_;
    RowField* password_;
    RowField* port_;
    RowField* notes_;
    RowPillToggle* muted_;
    RowDropdown<int>* level_;
    RowDropdown<QString>* colour_;
    QLabel* feedLabel_;
    NativeMenuButton* feed_;
};

// Derives everything from the index, so the same index gives the same user. Index 7 gives
// "Operator 8", port 32110, not muted, the third swatch and feed 7. The list of levels must not be
// empty, since its size is a divisor.
DemoUser madeUpUser(std::size_t i)
{
    return {QString("Operator %1").arg(i + 1),
            QString(),
            QString::number(32103 + i % 100),
            i % 3 == 0,
            DBFormat::levelOptions()[i % DBFormat::levelOptions().size()],
            swatches[i % 5],
            static_cast<int>(i % feedCount),
            QString()};
}

}  // namespace

DemoTable::DemoTable(int rows, QWidget* parent) : QWidget(parent)
{
    // The users come first because the table below is given their number when it is made.
    for (int i = 0; i < rows; ++i)
        users_.push_back(madeUpUser(static_cast<std::size_t>(i)));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::background());
    setPalette(palette);
    setAutoFillBackground(true);

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(new TableToolbarButton("plus", "Add User", true, [this] { addUser(); }));
    // Starts disabled, matching the empty selection; refresh() switches it from then on.
    auto* remove = new TableToolbarButton("minus", "Remove User", false, [this] { removeSelected(); });
    removeButton_ = remove;
    toolbar->addWidget(remove);
    toolbar->addStretch(1);

    // The table asks the first function for a new slot and the second to fill one. The cast holds
    // because the first makes nothing but DemoRow.
    table_ = new TableScroller(
        TableMetricsOf::users, makeHeader(), static_cast<std::int64_t>(users_.size()),
        [this] { return new DemoRow(this); },
        [](QWidget* row, std::int64_t index) { static_cast<DemoRow*>(row)->show(static_cast<std::size_t>(index)); });
    // The keys read and move the selection through the page, and removal goes through the button's
    // click, so key and mouse share one path.
    table_->setKeys({[this]() -> std::optional<std::int64_t> {
                         if (!selected_)
                             return std::nullopt;
                         return static_cast<std::int64_t>(*selected_);
                     },
                     [this](std::int64_t index) { select(static_cast<std::size_t>(index)); },
                     [remove] { remove->click(); }});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 16, 22, 22);
    layout->addLayout(toolbar);
    layout->addWidget(table_, 1);
}

// Stacks a band of group titles over a band of column titles. The group widths are sums of the
// columns below, 510 for Account and 380 for Audio, so a new column must be added to its group's
// sum, to this list and to DemoRow in the same order.
QWidget* DemoTable::makeHeader()
{
    auto* header = new QWidget;
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* groups = new QHBoxLayout;
    groups->setSpacing(0);
    auto* account = new GroupHeaderCell("Account", nameWidth + passwordWidth + portWidth);
    addGridLine(account, true);
    groups->addWidget(account);
    auto* audio = new GroupHeaderCell("Audio", switchWidth + levelWidth + colourWidth + feedWidth);
    addGridLine(audio, true);
    groups->addWidget(audio);
    groups->addWidget(new GroupHeaderCell("", std::nullopt), 1);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(0);
    const auto add = [&](QWidget* c, int stretch = 0) {
        addGridLine(c, false);
        columns->addWidget(c, stretch);
    };
    add(new ColumnHeaderCell("Name", std::nullopt, nameWidth, Qt::AlignLeft | Qt::AlignVCenter));
    add(new ColumnHeaderCell("Password", std::nullopt, passwordWidth));
    add(new ColumnHeaderCell("Port", std::nullopt, portWidth));
    add(new ColumnHeaderCell("Muted", std::nullopt, switchWidth));
    add(new ColumnHeaderCell("Level", QString("dB"), levelWidth));
    add(new ColumnHeaderCell("Colour", std::nullopt, colourWidth));
    add(new ColumnHeaderCell("Feed", std::nullopt, feedWidth));
    add(new ColumnHeaderCell("Notes", std::nullopt, std::nullopt, Qt::AlignLeft | Qt::AlignVCenter), 1);
    lines->addLayout(groups, 1);
    lines->addWidget(new Hairline(false, false));
    lines->addLayout(columns, 1);
    return header;
}

// Has to follow every change to the users or the selection, once both are consistent, because it
// passes on the new row count and sets the remove button.
void DemoTable::refresh()
{
    removeButton_->setEnabled(selected_.has_value());
    table_->updateRows(static_cast<std::int64_t>(users_.size()));
}

void DemoTable::addUser()
{
    // The count before the push is the new user's index: with 300 users it makes "Operator 301" at
    // index 300.
    users_.push_back(madeUpUser(users_.size()));
    selected_ = users_.size() - 1;
    refresh();
}

void DemoTable::removeSelected()
{
    // select() stores any index unchecked, so the range is tested here before erasing.
    if (!selected_ || *selected_ >= users_.size())
        return;
    users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(*selected_));
    // After the erase the old index would point at the following user, so the selection is cleared
    // before the refresh.
    selected_.reset();
    refresh();
}

void DemoTable::select(std::optional<std::size_t> row)
{
    selected_ = row;
    refresh();
}

void DemoTable::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    CopyPasteKeys::arm(
        [this] {
            // With nothing selected, a copy leaves the earlier clipboard as it was. The clipboard
            // holds a whole user by value, so it can still be pasted after its source row is
            // removed.
            if (selected_)
                clipboard_ = users_[*selected_];
        },
        [this] {
            if (!selected_ || !clipboard_)
                return;
            // The assignment replaces the whole user, password, port and notes included, so the
            // target's name is saved beforehand and put back.
            edit(*selected_, [&](DemoUser& u) {
                const QString name = u.name;
                u = *clipboard_;
                u.name = name;  // settings only, never the name
            });
        });
}

// Pairs with showEvent, so the handlers, which capture this page, are armed only while it is
// shown.
void DemoTable::hideEvent(QHideEvent* event)
{
    CopyPasteKeys::disarm();
    QWidget::hideEvent(event);
}

}  // namespace rudodivo::tools
