#pragma once

// A talk ("T") or listen ("L") chip of the Users page: 22 × 20 px, a
// rounded face (radius 4) with a one-device-pixel border, the letter in
// bold 11 px. Allowed talk is red, allowed listen green, denied grey. A
// click runs the action unless the chip is frozen (a talk chip on a
// listen-only channel); a frozen chip still takes the click, so it does not
// reach the row (no selection). It takes the focus by Tab (with the focus
// ring) and Space runs it as a click does. Main thread.

#include <QAbstractButton>

#include <functional>

#include "config/channel_grant.h"

namespace rudodivo::ui {

// The colours of one chip state.
struct ChipColors {
    QColor fill;
    QColor border;
    QColor letter;
};
ChipColors chipColors(bool isTalk, ChannelGrant grant);

class TLChip : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int chipWidth = 22;
    static constexpr int chipHeight = 20;

    TLChip(const QString& letter, bool isTalk, QWidget* parent = nullptr);

    // What the chip shows and does now (a re-render of the row).
    void show(ChannelGrant grant, bool frozen, const QString& help, std::function<void()> action);

    ChannelGrant grant() const { return grant_; }
    bool isFrozen() const { return frozen_; }
    bool isTalk() const { return isTalk_; }

    QSize sizeHint() const override { return {chipWidth, chipHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const bool isTalk_;
    ChannelGrant grant_ = ChannelGrant::allowed;
    bool frozen_ = false;
    std::function<void()> action_;
};

}  // namespace rudodivo::ui
