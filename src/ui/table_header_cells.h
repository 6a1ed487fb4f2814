#pragma once

// The title cells of a table's header band: the super-header over a group
// of columns (`GroupHeaderCell`, 11 px semibold, centred) and the column
// header (`ColumnHeaderCell`, 11.5 px semibold with an optional 9 px unit
// line in the muted colour). With a width a cell is exactly that wide,
// without one it stretches; it always fills the band's height. Titles wrap
// rather than being cut. Main thread.

#include <QWidget>

#include <optional>

namespace rudodivo::ui {

class GroupHeaderCell : public QWidget {
    Q_OBJECT
public:
    GroupHeaderCell(const QString& title, std::optional<int> width, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

class ColumnHeaderCell : public QWidget {
    Q_OBJECT
public:
    // Leading titles (Qt::AlignLeft) are inset 10 px; with a width the
    // alignment only places the title vertically.
    ColumnHeaderCell(const QString& title, std::optional<QString> unit, std::optional<int> width,
                     Qt::Alignment alignment = Qt::AlignCenter, QWidget* parent = nullptr);

    // Where the title's text starts, logical pixels from the cell's left.
    double titleLeft() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double stackWidth() const;

    QString title_;
    std::optional<QString> unit_;
    std::optional<int> width_;
    Qt::Alignment alignment_;
};

}  // namespace rudodivo::ui
