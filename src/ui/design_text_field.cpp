/*
 * Keeps a line edit and a string binding in step. A keystroke reaches userEdited, which writes the
 * binding and then refreshes; refresh reads the value back and push shows it. The path starts from
 * textEdited, which setText does not emit, so showing a value never triggers another write.
 */
#include "ui/design_text_field.h"

#include <QFocusEvent>
#include <QPalette>

#include "ui/text_selection.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// The placeholder is the text colour, faded.
constexpr float placeholderOpacity = 0.35f;

}  // namespace

DesignTextField::DesignTextField(Binding<QString> text, bool secure, QWidget* parent)
    : QLineEdit(parent), text_(std::move(text)), secure_(secure)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setEchoMode(secure_ ? QLineEdit::Password : QLineEdit::Normal);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextColor(Theme::text());
    connect(this, &QLineEdit::textEdited, this, &DesignTextField::userEdited);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // Calling an empty std::function throws, and the callback stays empty until the owner sets
        // one.
        if (onCommit_)
            onCommit_();
    });
    refresh();
}

void DesignTextField::setBinding(Binding<QString> text)
{
    text_ = std::move(text);
}

void DesignTextField::setTextColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    p.setColor(QPalette::Text, color);
    QColor placeholder = Theme::text();
    placeholder.setAlphaF(placeholderOpacity);
    p.setColor(QPalette::PlaceholderText, placeholder);
    p.setColor(QPalette::Highlight, Theme::accent());
    p.setColor(QPalette::HighlightedText, Theme::text());
    setPalette(p);
}

void DesignTextField::refresh()
{
    if (text_.get)
        push(text_.get());
}

void DesignTextField::userEdited(const QString& text)
{
    // The write comes first, since refreshing before it would put the old value back. If the
    // setter cuts a typed "12a" to "12", refresh reads "12" and push replaces the text.
    text_.write(text);
    refresh();
}

void DesignTextField::push(const QString& value)
{
    if (text() == value)
        return;
    const bool editing = hasFocus();
    TextSelection remembered;
    if (editing) {
        // A caret without a selection is kept as a range of length 0, which the restore below
        // tells apart.
        remembered = hasSelectedText() ? TextSelection{selectionStart(), selectionEnd() - selectionStart()}
                                       : TextSelection{cursorPosition(), 0};
    }
    // setText drops the selection and moves the caret to the end, so both had to be read before
    // it.
    setText(value);
    if (!editing)
        return;
    // The new value may be shorter than the old text, so the remembered range is fitted to it
    // first.
    const TextSelection kept = clampedSelection(remembered, value);
    if (kept.length > 0)
        setSelection(kept.location, kept.length);
    else
        setCursorPosition(kept.location);
}

void DesignTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (onFocusChange_)
        onFocusChange_(true);
}

void DesignTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (onFocusChange_)
        onFocusChange_(false);
}

}  // namespace rudodivo::ui
