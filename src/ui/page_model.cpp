/*
 * Gathers calls of changed() into one queued delivery, which then runs the observers from a copy
 * of their list.
 */
#include "ui/page_model.h"

#include <QMetaObject>

#include <algorithm>

namespace rudodivo::ui {

PageModel::PageModel() = default;

PageModel::~PageModel() = default;

std::set<std::string> PageModel::onlineUsernames() const
{
    std::set<std::string> names;
    // A user with two sessions gives one name, as the set drops duplicates.
    for (const Session& session : sessions())
        names.insert(session.username);
    return names;
}

void PageModel::observe(QObject* owner, std::function<void()> onChange)
{
    observers_.push_back({owner, std::move(onChange)});
}

void PageModel::changed()
{
    if (deliveryQueued_)
        return;
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(
        &deliveryContext_, [this] { deliverChanges(); }, Qt::QueuedConnection);
}

void PageModel::deliverChanges()
{
    // Cleared before the observers run, so that a changed() called by one of them queues another
    // delivery instead of being lost.
    deliveryQueued_ = false;
    std::erase_if(observers_, [](const Observer& observer) { return observer.owner.isNull(); });
    // An observer may add observers, or destroy another's owner.
    const std::vector<Observer> current = observers_;
    for (const Observer& observer : current) {
        if (!observer.owner.isNull())
            observer.onChange();
    }
}

}  // namespace rudodivo::ui
