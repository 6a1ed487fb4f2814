#pragma once

// The rules and backgrounds of the admin tables: a one-device-pixel rule
// (`Hairline`, plain in Theme::hairline or strong in the outer-border
// colour), the column grid line a cell carries on its trailing edge, and the
// background of a table row (selection fill and accent bar, zebra stripe,
// bottom rule). Main thread.

#include <QPainter>
#include <QWidget>

namespace rudodivo::ui {

const QColor& ruleColor(bool strong);

// A rule widget: 1 px thick in layouts, painting one device pixel.
class Hairline : public QWidget {
    Q_OBJECT
public:
    Hairline(bool vertical, bool strong, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const bool vertical_;
    const bool strong_;
};

// Gives `cell` a vertical rule along its trailing edge, as tall as the cell,
// without changing its size; the rule ignores the mouse. Returns the rule.
QWidget* addGridLine(QWidget* cell, bool strong);

// How a selected row is marked along its leading edge: an accent bar
// `width` wide, `inset` in from the top and from the bottom.
struct SelectionMark {
    double width;
    double inset;
};
// The table kit's mark: a 2 px bar, 2 px in from top and bottom.
inline constexpr SelectionMark insetSelectionBar{2, 2};

// Paints a row's background into `row`: the accent fill and the selection
// mark when selected, else the card colour when zebra, else nothing; always
// a plain rule along the bottom edge.
void paintTableRowBackground(QPainter& painter, const QRectF& row, bool selected, bool zebra,
                             SelectionMark mark = insetSelectionBar);

// A row widget that paints that background behind its children.
class TableRow : public QWidget {
    Q_OBJECT
public:
    explicit TableRow(QWidget* parent = nullptr);

    void setLook(bool selected, bool zebra);
    bool isSelected() const { return selected_; }
    // The mark of this table's selected rows (the kit's inset bar unless set).
    void setSelectionMark(SelectionMark mark) { mark_ = mark; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
    bool zebra_ = false;
    SelectionMark mark_ = insetSelectionBar;
};

}  // namespace rudodivo::ui
