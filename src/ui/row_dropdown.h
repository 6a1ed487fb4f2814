#pragma once

// The dropdown cell of a table row: exactly `width` × 22 px on an opaque
// rounded face, showing the selected option's title (or, for a colour
// picker, its swatch) and a small chevron. A click pops up the menu of every
// option with each one whose value equals the selection checked, opening
// over the first checked one; choosing an item writes its value through the
// binding, also when it is the value already selected. A selection that no
// option carries shows the first option's title (a colour picker shows an
// empty outlined chip) and is kept. No hover or disabled look. It takes the
// focus by Tab (with the focus ring) and Space opens its menu. Main thread.

#include <QAbstractButton>
#include <QPointer>

#include <optional>
#include <vector>

#include "ui/binding.h"
#include "ui/native_menu.h"

namespace rudodivo::ui {

// What the closed cell shows.
struct DropdownFace {
    QString title;                 // empty for a swatch picker
    std::optional<QColor> swatch;  // the selected option's colour
    bool swatchPicker = false;     // some option has a swatch
};

class RowDropdownBase : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int cellHeight = 22;

    RowDropdownBase(int width, const QColor& titleColor, QWidget* parent);

    // The title's colour; a reused row sets its own for each row it shows.
    void setTitleColor(const QColor& color);
    const QColor& titleColor() const { return titleColor_; }

    // Pops up the menu; returns it (null without a window to anchor at).
    NativeMenu* openMenu();
    NativeMenu* openedMenu() const { return menu_; }

protected:
    virtual DropdownFace face() const = 0;
    virtual std::vector<NativeMenuItem> menuItems() = 0;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor titleColor_;
    QPointer<NativeMenu> menu_;
};

template <class T>
class RowDropdown : public RowDropdownBase {
public:
    struct Option {
        T value;
        QString title;
        std::optional<QColor> swatch;
        // What the closed cell shows while this option is selected, when
        // that is shorter than the menu's title.
        std::optional<QString> closedTitle = std::nullopt;
    };

    RowDropdown(std::vector<Option> options, Binding<T> selection, int width, const QColor& titleColor,
                QWidget* parent = nullptr)
        : RowDropdownBase(width, titleColor, parent), options_(std::move(options)), selection_(std::move(selection))
    {
    }

    void setOptions(std::vector<Option> options)
    {
        options_ = std::move(options);
        update();
    }
    void setBinding(Binding<T> selection)
    {
        selection_ = std::move(selection);
        update();
    }

    DropdownFace face() const override
    {
        DropdownFace shown;
        for (const Option& option : options_)
            shown.swatchPicker = shown.swatchPicker || option.swatch.has_value();
        const T current = selection_.get();
        const Option* selected = nullptr;
        for (const Option& option : options_) {
            if (option.value == current) {
                selected = &option;
                break;
            }
        }
        if (selected != nullptr && selected->swatch)
            shown.swatch = selected->swatch;
        else if (!shown.swatchPicker)
            shown.title = selected != nullptr ? selected->closedTitle.value_or(selected->title)
                                              : (options_.empty() ? QString() : options_.front().title);
        return shown;
    }

protected:
    std::vector<NativeMenuItem> menuItems() override
    {
        std::vector<NativeMenuItem> items;
        const T current = selection_.get();
        for (const Option& option : options_) {
            items.push_back({option.title, option.value == current, option.swatch, false, [this, value = option.value] {
                                 selection_.write(value);
                                 update();
                             }});
        }
        return items;
    }

private:
    std::vector<Option> options_;
    Binding<T> selection_;
};

}  // namespace rudodivo::ui
