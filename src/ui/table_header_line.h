#pragma once

// One line of a table's pinned header band (a line of group titles, a line
// of column titles): cells side by side without spacing, a fixed height,
// and a one-device-pixel rule in the outer-border colour along its bottom
// edge. Each cell may carry a column rule on its trailing edge, plain or
// strong, as the rows' cells below it do, so the rules run through the
// whole table. The header band itself is filled by the table. Main thread.

#include <QWidget>

#include <initializer_list>

namespace rudodivo::ui {

// The rule on a column's trailing edge.
enum class ColumnRule {
    none,
    plain,
    strong
};

// Gives `cell` its column's rule (nothing for none); returns the cell.
QWidget* withColumnRule(QWidget* cell, ColumnRule rule);

class TableHeaderLine : public QWidget {
    Q_OBJECT
public:
    explicit TableHeaderLine(int height, QWidget* parent = nullptr);

    // Adds `cell` at the end of the line. A cell of a fixed width keeps it;
    // one without takes the width the fixed cells leave.
    void addCell(QWidget* cell, ColumnRule rule);

    // The header band: the lines stacked without spacing.
    static QWidget* band(std::initializer_list<TableHeaderLine*> lines);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace rudodivo::ui
