#pragma once

// The two header bands of the Users page's table: "USER & PERMISSIONS"
// over the account columns and "CHANNEL TALK / LISTEN" over the ten slot
// columns (22 px), then the column titles (42 px), each band with a strong
// rule along its bottom. A slot's title is the label of the channel the
// displayed group holds there, with its mode tag ("PRI", "LSTN") on a
// second line of fixed height and the slot's tooltip. Main thread.

#include <QWidget>

#include <array>

#include "ui/users_table_columns.h"

namespace rudodivo::ui {

// One slot's title cell.
class SlotHeaderCell : public QWidget {
    Q_OBJECT
public:
    explicit SlotHeaderCell(QWidget* parent = nullptr);
    // `label` "—" with `hasChannel` false draws the faint form.
    void show(const QString& label, const QString& tag, bool hasChannel, const QString& help);
    const QString& label() const { return label_; }
    const QString& tag() const { return tag_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    QString tag_;
    bool hasChannel_ = false;
};

class UsersTableHeader : public QWidget {
    Q_OBJECT
public:
    explicit UsersTableHeader(QWidget* parent = nullptr);
    SlotHeaderCell* slotCell(int slot) const { return slots_[static_cast<std::size_t>(slot)]; }

private:
    QWidget* superBand();
    QWidget* columnBand();

    std::array<SlotHeaderCell*, UsersColumns::slotCount> slots_{};
};

}  // namespace rudodivo::ui
