/*
 * Draws named line icons from a table of small functions, each of which adds lines, curves and
 * ellipses to a path in a unit square. paintSymbol() looks up the name, lets the function fill a
 * fresh path, moves and scales the painter so that the unit square lands centred in the box, and
 * strokes the path. Since nothing is filled, a shape cannot cover another one, and edges meant to
 * be hidden have to be left out of the path.
 */
#include "ui/symbol_icon.h"

#include <QPainterPath>

#include <functional>
#include <map>

namespace rudodivo::ui {

namespace {

// Each drawing is a path in a unit square (0,0 top-left, 1,1 bottom-right)
// that is stroked, never filled.
using Drawing = std::function<void(QPainterPath&)>;

// The moveTo starts a new subpath, so the segment is not joined to what was drawn before it.
void line(QPainterPath& p, double x1, double y1, double x2, double y2)
{
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
}

// The table is built at the first call and kept until the program ends. Names must be unique: the
// map keeps only one drawing for a repeated key and reports nothing.
const std::map<QString, Drawing>& drawings()
{
    static const std::map<QString, Drawing> table = {
        {"plus", [](QPainterPath& p) { line(p, 0.5, 0.1, 0.5, 0.9), line(p, 0.1, 0.5, 0.9, 0.5); }},
        {"minus", [](QPainterPath& p) { line(p, 0.1, 0.5, 0.9, 0.5); }},
        {"chevron.up.chevron.down",
         [](QPainterPath& p) {
             // The two halves mirror each other about y 0.5: 0.38 and 0.12 above, 0.62 and 0.88
             // below.
             p.moveTo(0.25, 0.38), p.lineTo(0.5, 0.12), p.lineTo(0.75, 0.38);
             p.moveTo(0.25, 0.62), p.lineTo(0.5, 0.88), p.lineTo(0.75, 0.62);
         }},
        {"chevron.down", [](QPainterPath& p) { p.moveTo(0.2, 0.35), p.lineTo(0.5, 0.65), p.lineTo(0.8, 0.35); }},
        {"trash",
         [](QPainterPath& p) {
             line(p, 0.12, 0.22, 0.88, 0.22);
             p.moveTo(0.38, 0.22), p.lineTo(0.4, 0.08), p.lineTo(0.6, 0.08), p.lineTo(0.62, 0.22);
             // The body is left open at the top, where the lid line at y 0.22 already closes it.
             p.moveTo(0.2, 0.22), p.lineTo(0.26, 0.92), p.lineTo(0.74, 0.92), p.lineTo(0.8, 0.22);
             line(p, 0.42, 0.38, 0.42, 0.76), line(p, 0.58, 0.38, 0.58, 0.76);
         }},
        {"plus.square.on.square",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(0.32, 0.32, 0.6, 0.6), 0.1, 0.1);
             // Only the visible part of the rear square is drawn. Its ends stop at 0.2, leaving a
             // gap of 0.12 before the front square that begins at 0.32.
             p.moveTo(0.2, 0.72), p.lineTo(0.08, 0.72), p.lineTo(0.08, 0.08), p.lineTo(0.72, 0.08), p.lineTo(0.72, 0.2);
             line(p, 0.62, 0.46, 0.62, 0.78), line(p, 0.46, 0.62, 0.78, 0.62);
         }},
        {"doc.on.doc",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(0.32, 0.28, 0.52, 0.64), 0.08, 0.08);
             p.moveTo(0.16, 0.72), p.lineTo(0.16, 0.08), p.lineTo(0.66, 0.08);
         }},
        {"gearshape",
         [](QPainterPath& p) {
             p.addEllipse(QPointF(0.5, 0.5), 0.3, 0.3);
             p.addEllipse(QPointF(0.5, 0.5), 0.1, 0.1);
             for (int i = 0; i < 8; ++i) {
                 QTransform t;
                 t.translate(0.5, 0.5).rotate(45.0 * i);
                 // The point is rotated first and then shifted to the centre. For i = 2, a turn of
                 // 90 degrees, the tooth runs from (0.8, 0.5) to (0.95, 0.5).
                 p.moveTo(t.map(QPointF(0, -0.3))), p.lineTo(t.map(QPointF(0, -0.45)));
             }
         }},
        {"slider.horizontal.3",
         [](QPainterPath& p) {
             for (double y : {0.2, 0.5, 0.8})
                 line(p, 0.08, y, 0.92, y);
             p.addEllipse(QPointF(0.3, 0.2), 0.08, 0.08);
             p.addEllipse(QPointF(0.7, 0.5), 0.08, 0.08);
             p.addEllipse(QPointF(0.45, 0.8), 0.08, 0.08);
         }},
        {"square.grid.2x2",
         [](QPainterPath& p) {
             // Tiles of 0.34 at 0.1 and 0.56 leave a gap of 0.12 between them and a margin of 0.1
             // on both sides.
             for (double x : {0.1, 0.56})
                 for (double y : {0.1, 0.56})
                     p.addRoundedRect(QRectF(x, y, 0.34, 0.34), 0.06, 0.06);
         }},
        {"person.2",
         [](QPainterPath& p) {
             p.addEllipse(QPointF(0.36, 0.3), 0.14, 0.14);
             p.moveTo(0.08, 0.88), p.cubicTo(0.1, 0.55, 0.62, 0.55, 0.64, 0.88);
             p.addEllipse(QPointF(0.7, 0.34), 0.11, 0.11);
             p.moveTo(0.72, 0.6), p.cubicTo(0.86, 0.6, 0.94, 0.7, 0.94, 0.86);
         }},
        {"waveform",
         [](QPainterPath& p) {
             const double heights[] = {0.2, 0.5, 0.8, 0.45, 0.65, 0.3};
             for (int i = 0; i < 6; ++i) {
                 // Six bars run from x 0.12 to 0.12 + 5 * 0.152 = 0.88, so the margins match. The
                 // loop's count must follow the number of heights.
                 const double x = 0.12 + i * 0.152;
                 line(p, x, 0.5 - heights[i] / 2, x, 0.5 + heights[i] / 2);
             }
         }},
        {"antenna.radiowaves.left.and.right",
         [](QPainterPath& p) {
             line(p, 0.5, 0.45, 0.5, 0.92);
             p.addEllipse(QPointF(0.5, 0.4), 0.05, 0.05);
             // Angles are in degrees, counter-clockwise from the right: 135 plus 90 gives the left
             // arc, -45 plus 90 the right one. Without arcMoveTo, arcTo would draw a line from the
             // last point to the start of the arc.
             p.arcMoveTo(QRectF(0.28, 0.18, 0.44, 0.44), 135), p.arcTo(QRectF(0.28, 0.18, 0.44, 0.44), 135, 90);
             p.arcMoveTo(QRectF(0.28, 0.18, 0.44, 0.44), -45), p.arcTo(QRectF(0.28, 0.18, 0.44, 0.44), -45, 90);
             p.arcMoveTo(QRectF(0.08, 0.0, 0.84, 0.8), 140), p.arcTo(QRectF(0.08, 0.0, 0.84, 0.8), 140, 80);
             p.arcMoveTo(QRectF(0.08, 0.0, 0.84, 0.8), -40), p.arcTo(QRectF(0.08, 0.0, 0.84, 0.8), -40, 80);
         }},
        {"arrow.up.arrow.down",
         [](QPainterPath& p) {
             line(p, 0.32, 0.1, 0.32, 0.9), p.moveTo(0.14, 0.28), p.lineTo(0.32, 0.1), p.lineTo(0.5, 0.28);
             line(p, 0.68, 0.1, 0.68, 0.9), p.moveTo(0.5, 0.72), p.lineTo(0.68, 0.9), p.lineTo(0.86, 0.72);
         }},
        {"lock",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(0.18, 0.44, 0.64, 0.48), 0.08, 0.08);
             // The curve does not reach its control points: from 0.28 towards 0.02 its top comes
             // to y 0.085.
             p.moveTo(0.32, 0.44), p.lineTo(0.32, 0.28), p.cubicTo(0.32, 0.02, 0.68, 0.02, 0.68, 0.28);
             p.lineTo(0.68, 0.44);
         }},
        {"lock.fill",
         [](QPainterPath& p) {
             // The strokes below are 0.06 apart and 0.085 wide at weight 1, so they overlap; under
             // a weight of about 0.7 gaps would show.
             p.addRoundedRect(QRectF(0.18, 0.44, 0.64, 0.48), 0.08, 0.08);
             // Strokes close enough to fill the body.
             for (double y = 0.52; y < 0.88; y += 0.06)
                 line(p, 0.24, y, 0.76, y);
             p.moveTo(0.32, 0.44), p.lineTo(0.32, 0.28), p.cubicTo(0.32, 0.02, 0.68, 0.02, 0.68, 0.28);
             p.lineTo(0.68, 0.44);
         }},
        {"lock.open",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(0.18, 0.44, 0.64, 0.48), 0.08, 0.08);
             // The control points lie above the unit square, but the curve's top stays inside it
             // at y 0.005. The right leg ends at 0.26, short of the body at 0.44, which makes the
             // lock look open.
             p.moveTo(0.32, 0.44), p.lineTo(0.32, 0.2), p.cubicTo(0.32, -0.06, 0.68, -0.06, 0.68, 0.2);
             p.lineTo(0.68, 0.26);
         }},
        {"dot.radiowaves.left.and.right",
         [](QPainterPath& p) {
             p.addEllipse(QPointF(0.5, 0.5), 0.07, 0.07);
             for (double r : {0.22, 0.4}) {
                 const QRectF arc(0.5 - r, 0.5 - r, 2 * r, 2 * r);
                 p.arcMoveTo(arc, 135), p.arcTo(arc, 135, 90);
                 p.arcMoveTo(arc, -45), p.arcTo(arc, -45, 90);
             }
         }},
        {"eye",
         [](QPainterPath& p) {
             // The lids reach only halfway to their control points, so the eye spans y 0.26 to
             // 0.74 and leaves room for the pupil of radius 0.14.
             p.moveTo(0.06, 0.5), p.quadTo(0.5, 0.02, 0.94, 0.5), p.quadTo(0.5, 0.98, 0.06, 0.5);
             p.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
         }},
        {"eye.slash",
         [](QPainterPath& p) {
             p.moveTo(0.06, 0.5), p.quadTo(0.5, 0.02, 0.94, 0.5), p.quadTo(0.5, 0.98, 0.06, 0.5);
             p.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
             line(p, 0.16, 0.1, 0.84, 0.9);
         }},
        {"checkmark", [](QPainterPath& p) { p.moveTo(0.12, 0.52), p.lineTo(0.4, 0.8), p.lineTo(0.88, 0.2); }},
        {"magnifyingglass",
         [](QPainterPath& p) {
             p.addEllipse(QPointF(0.42, 0.42), 0.3, 0.3);
             // The rim crosses the diagonal at about 0.632, so the handle starts right at its
             // edge.
             line(p, 0.64, 0.64, 0.9, 0.9);
         }},
    };
    return table;
}

}  // namespace

bool hasSymbol(const QString& name)
{
    return drawings().count(name) != 0;
}

void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, double size, const QColor& color,
                 double weight)
{
    QPainterPath path;
    const auto found = drawings().find(name);
    if (found != drawings().end())
        found->second(path);
    else
        path.addEllipse(QPointF(0.5, 0.5), 0.35, 0.35);

    // The stroke is drawn in unit coordinates, so its width is relative too.
    constexpr double strokeOfSize = 0.085;
    // The caller's pen, brush, transform and render hints come back with restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Translating before scaling keeps this offset in the caller's units. A box at (8, 0) of 18 by
    // 33 with size 15.5 puts the unit square's corner at (9.25, 8.75).
    painter.translate(box.center().x() - size / 2, box.center().y() - size / 2);
    painter.scale(size, size);
    // The scale also multiplies the pen: size 15.5 at weight 1.3 gives 0.085 * 1.3 * 15.5, about
    // 1.7 px.
    QPen pen(color, strokeOfSize * weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // A brush left set by the caller would fill the shapes, open ones included.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

}  // namespace rudodivo::ui
