#pragma once

// The legend under the feed permission grid: a swatch for each look of a
// cell (allowed, personal default, allowed with the source OFF, denied),
// drawn as the grid draws it, then a rule and the line of gestures, whose
// tooltip names the menu item to use where the window manager keeps
// Alt-click for itself. Main thread.

#include <QWidget>

#include <optional>

namespace rudodivo::ui {

class ElidedLine;

// One 24 × 20 px swatch: the cell's fill, its 8 px marker when it has one,
// and a one-pixel outline in the outer-border colour.
class LegendSwatch : public QWidget {
    Q_OBJECT
public:
    LegendSwatch(const QColor& fill, std::optional<QColor> marker, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    std::optional<QColor> marker_;
};

class FeedLegend : public QWidget {
    Q_OBJECT
public:
    explicit FeedLegend(QWidget* parent = nullptr);

    ElidedLine* hint() const { return hint_; }

private:
    ElidedLine* hint_;
};

}  // namespace rudodivo::ui
