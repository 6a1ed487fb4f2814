#pragma once

// The card layout of the form-style admin pages: a scrolling page of cards
// (CardPage), a titled card (SettingsCard), a labelled row inside a card
// (CardRow) and a one-device-pixel rule between rows (CardDivider). Sizes
// are logical pixels. Main thread; each holds the widgets given to it.

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "ui/table_rules.h"

class QVBoxLayout;

namespace rudodivo::ui {

// A vertically scrolling page (never horizontally): its cards in a column,
// 22 apart, 22 in from the top and the sides and 26 from the bottom, at
// the top-left when they are shorter than the page. It takes no focus
// itself: Tab goes to the controls in the cards, scrolling each into view.
class CardPage : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int spacing = 22;
    static constexpr int topPadding = 22;
    static constexpr int sidePadding = 22;
    static constexpr int bottomPadding = 26;

    explicit CardPage(QWidget* parent = nullptr);
    // Appends a card (or any widget) at the bottom of the column.
    void add(QWidget* card);
    QWidget* column() const { return column_; }

private:
    QWidget* column_;
    QVBoxLayout* layout_;
};

// The title (15 px semibold, section-title colour) above the card box: the
// rows in a column 10 apart, padded 14 on every side, on a rounded
// rectangle (radius 6) of the card colour with a one-device-pixel border in
// the outer-border colour. Full width.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int titleSpacing = 8;
    static constexpr int rowSpacing = 10;
    static constexpr int boxPadding = 14;
    static constexpr double titleFontSize = 15;

    explicit SettingsCard(const QString& title, QWidget* parent = nullptr);
    // Appends a row (CardRow, CardDivider or any widget).
    void add(QWidget* row);
    QLabel* titleLabel() const { return title_; }
    QWidget* box() const { return box_; }

private:
    QLabel* title_;
    QWidget* box_;
    QVBoxLayout* rows_;
};

// The label (13.5 px semibold, row-label colour), taking all free width,
// then the content at its own size at the trailing end, 12 apart,
// vertically centred; at least 24 high.
class CardRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 12;
    static constexpr int minimumRowHeight = 24;
    static constexpr double labelFontSize = 13.5;

    CardRow(const QString& label, QWidget* content, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    QWidget* content() const { return content_; }

private:
    QLabel* label_;
    QWidget* content_;
};

// A horizontal rule in the hairline colour, one device pixel high, as wide
// as the card's column.
class CardDivider : public Hairline {
    Q_OBJECT
public:
    explicit CardDivider(QWidget* parent = nullptr);
};

}  // namespace rudodivo::ui
