#pragma once

// One line of plain text cut with an ellipsis where its box is narrower than
// the text. text() keeps the whole text (and a tooltip may show it); the
// label asks its natural width but lets a layout shrink it to nothing.
// Main thread.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace rudodivo::ui {

class ElidedLine final : public QLabel {
public:
    ElidedLine(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

}  // namespace rudodivo::ui
