#pragma once

// The card a table sits in: the window background behind it, its content
// clipped to a rounded rectangle (radius 6), and a one-device-pixel border
// in the outer-border colour drawn over it. Main thread.

#include <QWidget>

namespace rudodivo::ui {

class TableCard : public QWidget {
    Q_OBJECT
public:
    // Takes `content` (a TableScroller) as its child, filling the card.
    explicit TableCard(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    QWidget* border_;
};

}  // namespace rudodivo::ui
