#pragma once

// The icon button of a table's toolbar (add, remove, duplicate): a symbol
// at 11 px semibold, centred on a 34 × 24 px opaque rounded face with a
// one-pixel border; dimmed (38 %) on the darker disabled face and deaf to
// clicks while disabled. `help` is its tooltip. No hover look. Main thread.

#include <QAbstractButton>

#include <functional>

namespace rudodivo::ui {

class TableToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    TableToolbarButton(const QString& symbol, const QString& help, bool enabled, std::function<void()> action,
                       QWidget* parent = nullptr);

    QSize sizeHint() const override { return {34, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    std::function<void()> action_;
};

}  // namespace rudodivo::ui
