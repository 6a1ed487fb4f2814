#pragma once

// The key of a custom alert, in the design system's alert-key style
// (AlertKeyButtonStyle): quiet at rest (white at 11.5 % inside a faint white
// border, the label in the text colour), red while pressed (the red at 92 %
// inside a red border, the label white). The style sets no font, padding or
// size: the key is as large as its label in the font it is given, unless
// its caller gives it a size. The program's own alerts are DesignAlerts and
// do not use it; it is kept for an alert drawn by hand. The key takes the
// focus by Tab (with the focus ring) and Space presses it. Main thread.

#include <QAbstractButton>
#include <QColor>
#include <QPainter>

namespace rudodivo::ui {

// The colours of a key in one state.
struct AlertKeyLook {
    QColor label;
    QColor fill;
    QColor border;
    bool operator==(const AlertKeyLook&) const = default;
};

struct AlertKeyButtonStyle {
    double radius = 0;  // the key's corner radius, logical pixels

    static AlertKeyLook look(bool pressed);
    // The key's face in `face`: its fill, and its border 0.5 px wide just
    // inside the outline.
    void paintFace(QPainter& painter, const QRectF& face, bool pressed) const;
};

class AlertKeyButton : public QAbstractButton {
    Q_OBJECT
public:
    AlertKeyButton(const QString& title, AlertKeyButtonStyle style, QWidget* parent = nullptr);

    const AlertKeyButtonStyle& style() const { return style_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AlertKeyButtonStyle style_;
};

}  // namespace rudodivo::ui
