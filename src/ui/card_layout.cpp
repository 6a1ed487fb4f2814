/*
 * Builds the form-style pages: a scroll area with a column of cards, a titled card with a painted
 * rounded box, and a row that sets a label beside a control. Widgets are handed inwards through
 * the two add() methods, rows to a card and cards to the page, and the Qt layouts place and size
 * them from then on. CardBox does the custom painting; the rest is layout, set up once in the
 * constructors.
 */
#include "ui/card_layout.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/design_label.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// The rounded box of a card; its rows are its children.
class CardBox final : public QWidget {
public:
    explicit CardBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The fill comes first, since the border runs along the same rectangle and would be
        // covered otherwise.
        fillRoundedBox(painter, rect(), cardCornerRadius, Theme::card());
        strokePixelBorder(painter, rect(), cardCornerRadius, Theme::tableOuterBorder());
    }
};

}  // namespace

CardPage::CardPage(QWidget* parent) : QScrollArea(parent), column_(new QWidget), layout_(new QVBoxLayout(column_))
{
    setFrameShape(QFrame::NoFrame);
    // Tab goes straight to the cards' controls, each scrolled into view as
    // it takes the focus; the page itself shows no focus to stop on.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout_->setSpacing(spacing);
    layout_->setContentsMargins(sidePadding, topPadding, sidePadding, bottomPadding);
    // This stretch stays the last item of the column; add() counts on it when it inserts at
    // count() - 1.
    layout_->addStretch(1);
    column_->setAutoFillBackground(false);
    // The scroll area owns the column from here on. The column's layout is in place already, as
    // QScrollArea expects.
    setWidget(column_);
    viewport()->setAutoFillBackground(false);
}

void CardPage::add(QWidget* card)
{
    // Before the stretch that keeps short pages at the top.
    layout_->insertWidget(layout_->count() - 1, card);
}

SettingsCard::SettingsCard(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(designLabel(title, designFont(titleFontSize, QFont::DemiBold), Theme::sectionTitle(), this)),
      box_(new CardBox(this)),
      rows_(new QVBoxLayout(box_))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(titleSpacing);
    layout->addWidget(title_);
    layout->addWidget(box_);
    rows_->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
    rows_->setSpacing(rowSpacing);
}

void SettingsCard::add(QWidget* row)
{
    rows_->addWidget(row);
}

CardRow::CardRow(const QString& label, QWidget* content, QWidget* parent)
    : QWidget(parent),
      label_(designLabel(label, designFont(labelFontSize, QFont::DemiBold), Theme::rowLabel(), this)),
      content_(content)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Ignored keeps the text's own width out of the row's width, so a long label gives way to the
    // control instead of widening a page that has no horizontal scroll bar.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label_, 1, Qt::AlignVCenter);
    // A null content gives a row with the label alone, and content() then returns null.
    if (content_ != nullptr) {
        content_->setParent(this);
        content_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(content_, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(minimumRowHeight);
}

CardDivider::CardDivider(QWidget* parent) : Hairline(false, false, parent) {}

}  // namespace rudodivo::ui
