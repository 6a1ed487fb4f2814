#include "ui/alert_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/design_font.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// Logical pixels.
constexpr int alertMargin = 20;
constexpr int alertIconGap = 16;
constexpr int alertTextWidth = 300;  // wide enough for a two-line warning
constexpr int alertButtonMinWidth = 82;
constexpr double alertTitleFontSize = 13.5;
constexpr double alertMessageFontSize = 12.5;

QLabel* alertText(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFixedWidth(alertTextWidth);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

AlertDialog::AlertDialog(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent),
      icon_(new QLabel),
      title_(alertText(title, designFont(alertTitleFontSize, QFont::Bold), Theme::text())),
      message_(alertText(message, designFont(alertMessageFontSize), Theme::muted())),
      column_(new QVBoxLayout),
      buttonRow_(new QHBoxLayout)
{
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(title);
    setSizeGripEnabled(false);
    // Raised off the window it stands over.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::surface());
    setPalette(palette);
    setAutoFillBackground(true);
    icon_->setFixedSize(iconSize, iconSize);
    icon_->hide();
    message_->setVisible(!message.isEmpty());

    column_->setSpacing(8);
    column_->addWidget(title_);
    column_->addWidget(message_);
    buttonRow_->addStretch(1);
    column_->addSpacing(8);
    column_->addLayout(buttonRow_);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(alertMargin, alertMargin, alertMargin, alertMargin);
    root->setSpacing(alertIconGap);
    root->addWidget(icon_, 0, Qt::AlignTop);
    root->addLayout(column_);
    root->setSizeConstraint(QLayout::SetFixedSize);
}

void AlertDialog::setIcon(const QPixmap& icon)
{
    icon_->setPixmap(icon);
    icon_->setVisible(!icon.isNull());
}

void AlertDialog::setAccessory(QWidget* accessory)
{
    if (accessory_ != nullptr)
        delete accessory_;
    accessory_ = accessory;
    // Under the texts, above the buttons' spacing.
    column_->insertWidget(2, accessory_, 0, Qt::AlignLeft);
}

QPushButton* AlertDialog::addButton(const QString& title)
{
    auto* button = new QPushButton(title, this);
    button->setAutoDefault(false);
    button->setMinimumWidth(alertButtonMinWidth);
    // Every button is a Tab stop, and Space chooses the one with the focus;
    // Return always chooses the default button (the first), wherever the
    // focus is, as no button is an automatic default.
    button->setFocusPolicy(Qt::StrongFocus);
    const int response = firstButtonResponse + static_cast<int>(buttons_.size());
    connect(button, &QPushButton::clicked, this, [this, response] { done(response); });
    // Right after the stretch: left of every button added before.
    buttonRow_->insertWidget(1, button);
    buttons_.push_back(button);
    return button;
}

int AlertDialog::buttonIndex(int response) const
{
    const int index = response - firstButtonResponse;
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? index : -1;
}

}  // namespace rudodivo::ui
