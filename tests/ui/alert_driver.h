#pragma once

// Answers the modal alerts that code under test opens: each queued action
// runs on the next alert, once it is shown and has been placed (a few turns
// of the event loop after exec() began), and must end it (click a button,
// press Return or Escape). An alert that finds no action left is rejected
// and the test fails, so a test never hangs on a dialog.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "ui/alert_dialog.h"

namespace rudodivo::testing {

class AlertDriver {
public:
    using Action = std::function<void(ui::AlertDialog&)>;

    AlertDriver()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    // Queues the action for the next alert.
    AlertDriver& then(Action action)
    {
        actions_.push_back(std::move(action));
        return *this;
    }

    int answered() const { return answered_; }

private:
    void poll()
    {
        auto* alert = qobject_cast<ui::AlertDialog*>(QApplication::activeModalWidget());
        if (alert == nullptr || !alert->isVisible() || alert == handled_)
            return;
        if (alert != seen_) {
            seen_ = alert;
            sightings_ = 0;
        }
        // The second sighting: the alert's re-centring turn has run.
        if (++sightings_ < 2)
            return;
        handled_ = alert;
        if (actions_.empty()) {
            ADD_FAILURE() << "an unexpected alert: " << alert->titleLabel()->text().toStdString();
            alert->reject();
            return;
        }
        Action action = std::move(actions_.front());
        actions_.pop_front();
        ++answered_;
        action(*alert);
    }

    QTimer timer_;
    std::deque<Action> actions_;
    QPointer<ui::AlertDialog> seen_;
    QPointer<ui::AlertDialog> handled_;
    int sightings_ = 0;
    int answered_ = 0;
};

}  // namespace rudodivo::testing
