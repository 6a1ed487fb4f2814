#pragma once

// The dropdown of the settings cards (start-up delay, network interface,
// audio devices, the users page's group): a fixed-width, 24 px high control
// showing the current choice's title with an up-and-down chevron; a click
// opens a pop-up menu of every choice (no check mark), and choosing one
// writes its value through the binding. Its width never follows the title:
// a long title is cut with an ellipsis. A selection that no option carries
// shows the first option's title and is kept until the user chooses. Hovering
// darkens it and shows the pointing-hand cursor. It takes the focus by Tab
// (with the focus ring) and Space opens its menu. Main thread.

#include <QMenu>
#include <QPointer>
#include <QString>

#include <utility>
#include <vector>

#include "ui/binding.h"
#include "ui/hover_button.h"

namespace rudodivo::ui {

// The title shown for a selection: the first option whose value equals it,
// else the first option's, else "".
template <class T>
QString selectedTitle(const std::vector<std::pair<T, QString>>& options, const T& selection)
{
    for (const auto& [value, title] : options) {
        if (value == selection)
            return title;
    }
    return options.empty() ? QString() : options.front().second;
}

// The control's fill: hovered (and enabled) wins, then opaque or not.
const QColor& pickerFill(bool enabled, bool hovered, bool opaque);

// The part of the picker that does not depend on the value type.
class WidthLockedPickerBase : public HoverButton {
    Q_OBJECT
public:
    WidthLockedPickerBase(int width, bool opaque, QFont::Weight labelWeight, bool tabularDigits, QWidget* parent);

    // Opens the menu under the control; nothing while disabled.
    void openMenu();
    // The menu opened last, while it exists (for tests and tools).
    QMenu* openedMenu() const { return menu_; }

protected:
    virtual QString currentTitle() const = 0;
    virtual std::vector<QString> optionTitles() const = 0;
    virtual void choose(std::size_t index) = 0;

    void paintEvent(QPaintEvent* event) override;

private:
    const bool opaque_;
    QPointer<QMenu> menu_;
};

template <class T>
class WidthLockedPicker : public WidthLockedPickerBase {
public:
    using Options = std::vector<std::pair<T, QString>>;

    WidthLockedPicker(Options options, Binding<T> selection, int width, bool opaque = false,
                      QFont::Weight labelWeight = QFont::Normal, bool tabularDigits = false, QWidget* parent = nullptr)
        : WidthLockedPickerBase(width, opaque, labelWeight, tabularDigits, parent),
          options_(std::move(options)),
          selection_(std::move(selection))
    {
    }

    void setOptions(Options options)
    {
        options_ = std::move(options);
        update();
    }
    void setBinding(Binding<T> selection)
    {
        selection_ = std::move(selection);
        update();
    }

    QString currentTitle() const override { return selectedTitle(options_, selection_.get()); }

protected:
    std::vector<QString> optionTitles() const override
    {
        std::vector<QString> titles;
        for (const auto& option : options_)
            titles.push_back(option.second);
        return titles;
    }
    void choose(std::size_t index) override
    {
        if (index < options_.size()) {
            const T value = options_[index].first;
            selection_.write(value);
        }
        update();
    }

private:
    Options options_;
    Binding<T> selection_;
};

}  // namespace rudodivo::ui
