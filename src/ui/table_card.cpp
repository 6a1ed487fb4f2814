/*
 * Frames a table by stacking three layers: the card's own rounded background, the content, and a
 * border widget on top. The layout sizes only the content; resizeEvent() fits the mask and the
 * border to the new size.
 */
#include "ui/table_card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/chrome_painter.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// The card's outline, over the content and deaf to the mouse.
class CardBorder final : public QWidget {
public:
    explicit CardBorder(QWidget* card) : QWidget(card) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        strokePixelBorder(painter, rect(), cardCornerRadius, Theme::tableOuterBorder());
    }
};

}  // namespace

TableCard::TableCard(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content), border_(new CardBorder(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // The card is as tall as its table wants, no taller.
    setSizePolicy(content_->sizePolicy());
    // The border was created before the layout took in the content, which would otherwise lie
    // above it.
    border_->raise();
}

void TableCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillRoundedBox(painter, rect(), cardCornerRadius, Theme::background());
}

void TableCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cardCornerRadius, cardCornerRadius);
    // A child paints over its parent's rounded corners, so the content needs a mask of its own.
    content_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
    border_->setGeometry(rect());
    border_->raise();
}

}  // namespace rudodivo::ui
