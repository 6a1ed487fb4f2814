#pragma once

// One row of the Groups table: the row number, the Name field, the Default
// radio of the server default group, the In use count, and ten console-slot
// cells, each a button whose menu (built at the click, from the channels
// of that moment) assigns a channel or None to the slot. Every edit goes
// through the group binding the page hands it, or, for the radio, through
// `makeDefault`; a click on the row outside its controls runs `select`.
//
// The table reuses a row for many groups: render() points it at one. It
// keeps no state of its own beyond the values of the last render().
//
// Main thread.

#include <QAbstractButton>
#include <QLabel>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "config/channel_config.h"
#include "config/group_config.h"
#include "ui/binding.h"
#include "ui/focus_ring.h"
#include "ui/native_menu_button.h"
#include "ui/row_field.h"
#include "ui/table_rules.h"

namespace rudodivo::ui {

// Column widths of the Groups table, logical pixels; the Name column takes
// what they leave (160 at the table's minimum width of 1360).
namespace GroupColumns {
inline constexpr int number = 40;
inline constexpr int isDefault = 56;
inline constexpr int inUse = 64;
inline constexpr int slot = 104;
}  // namespace GroupColumns

// The Default cell's radio mark: a 16 px ring, in the accent with an 8 px
// accent dot when on, faint white when off. Reacts on its circle only, and
// to Space while it has the focus, which it takes by Tab (the focus ring is
// a circle around the mark).
class DefaultRadio : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int diameter = 16;
    // The button's side: the mark with room for the focus ring around it.
    static constexpr int side = diameter + 2 * focusRingMargin;

    explicit DefaultRadio(QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool on_ = false;
};

// The closed face of a slot cell: an 88 × 24 px control face with the
// channel's 6 px swatch, its title and a small chevron; the focus ring of
// the menu button it labels is drawn on it.
class SlotFace : public QWidget {
    Q_OBJECT
public:
    explicit SlotFace(QWidget* parent = nullptr);

    void display(const QString& title, bool named, std::optional<QColor> swatch);
    const QString& title() const { return title_; }
    bool isNamed() const { return named_; }
    const std::optional<QColor>& swatch() const { return swatch_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    bool named_ = false;  // a channel: the title in the text colour
    std::optional<QColor> swatch_;
};

class GroupRow : public TableRow {
    Q_OBJECT
public:
    // What the page gives a row each time it is drawn.
    struct Values {
        std::int64_t index = 0;  // 0-based position in the group list
        Binding<GroupConfig> group;
        // The live channel list (read at each draw and each menu).
        std::function<const std::vector<ChannelConfig>&()> channels;
        bool isDefault = false;
        bool selected = false;
        bool zebra = false;
        int onlineCount = 0;
        std::function<void()> select;
        std::function<void()> makeDefault;
    };

    explicit GroupRow(QWidget* parent = nullptr);

    void render(Values values);
    std::int64_t index() const { return values_.index; }

    // The cells' controls, for the page's tests.
    QLabel* numberLabel() const { return number_; }
    RowField* name() const { return name_; }
    DefaultRadio* defaultRadio() const { return default_; }
    QLabel* inUse() const { return inUse_; }
    NativeMenuButton* slotButton(std::size_t slot) const { return slots_.at(slot); }
    SlotFace* slotFace(std::size_t slot) const { return faces_.at(slot); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<NativeMenuItem> slotItems(std::int64_t slot) const;
    void assign(std::int64_t slot, std::optional<Uuid> value) const;

    Values values_;
    QLabel* number_;
    RowField* name_;
    DefaultRadio* default_;
    QLabel* inUse_;
    std::array<NativeMenuButton*, GroupConfig::slotCount> slots_{};
    std::array<SlotFace*, GroupConfig::slotCount> faces_{};
};

}  // namespace rudodivo::ui
