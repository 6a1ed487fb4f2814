#pragma once

// A field of the application model that tells its observers when it
// changes. A write of a value equal to the current one stores nothing and
// notifies nobody (values compare with ==: shared pointers and task handles
// by identity, records by all their fields); a different value notifies
// every observer of this one field. modify() changes the value in place and
// always notifies.
//
// Threads: the model's main thread only, like the model that owns it.

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace rudodivo {

template <class T>
class Observable {
public:
    using Observer = std::function<void()>;
    using ObserverID = std::uint64_t;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T* operator->() const { return &value_; }

    // Stores `value` when it differs; returns whether it did.
    bool set(T value)
    {
        if (value == value_) {
            return false;
        }
        value_ = std::move(value);
        notify();
        return true;
    }

    // Changes the value in place (appending to a list, raising a count).
    template <class Change>
    void modify(Change&& change)
    {
        std::forward<Change>(change)(value_);
        notify();
    }

    // The observer runs after every change until unobserve() (or the end of
    // the field). It may read the field but must not observe or unobserve.
    ObserverID observe(Observer observer) const
    {
        const ObserverID id = nextID_++;
        observers_.emplace(id, std::move(observer));
        return id;
    }

    void unobserve(ObserverID id) const { observers_.erase(id); }

private:
    void notify()
    {
        for (const auto& [id, observer] : observers_) {
            observer();
        }
    }

    T value_{};
    // Observing is not a change of the value: a const field can be observed.
    mutable std::map<ObserverID, Observer> observers_;
    mutable ObserverID nextID_ = 1;
};

// Observes `field` until the call answered is made; the field outlives
// that call.
template <class T>
std::function<void()> observeUntilCalled(const Observable<T>& field, std::function<void()> observer)
{
    const auto id = field.observe(std::move(observer));
    return [&field, id] { field.unobserve(id); };
}

}  // namespace rudodivo
