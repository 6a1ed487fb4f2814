#pragma once

// Drawing of the feed permission grid: the cells of the dirty areas, then
// the user labels, the feed numbers and the corner at their pinned places,
// over them. The painter is set up so that it draws in the grid's own
// coordinates (translated by the scroll offset); areas are in those
// coordinates too. Cells are drawn only where an area needs them; labels
// and numbers only where they are in view. Main thread (painting).

#include <QPainter>
#include <QRectF>

#include <optional>
#include <vector>

#include "ui/feed_matrix_geometry.h"
#include "ui/feed_matrix_model.h"

namespace rudodivo::ui {

struct FeedMatrixScene {
    const FeedMatrixModel& model;
    FeedMatrixGrid grid;  // its pinned origin is the scroll offset
    QRectF visible;       // the visible part of the grid
    std::optional<FeedCell> hovered;
};

// `dirty` holds the areas to draw (the painter's clip already keeps the
// rest untouched); each is filled with the grid's background first.
void paintFeedMatrix(QPainter& painter, const FeedMatrixScene& scene, const std::vector<QRectF>& dirty);

}  // namespace rudodivo::ui
