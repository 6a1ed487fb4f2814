#pragma once

// A two-way binding: how a control reads the value it shows and writes the
// value the user chose. The owner of the value (a page, the model) decides
// what a write does; it may cut, clean or refuse it, and the control shows
// what a read gives back afterwards. Main thread.

#include <functional>
#include <memory>

namespace rudodivo::ui {

template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // Writes through a copy of the setter: the owner commonly re-renders the
    // control from inside the setter and hands it a new binding, which
    // replaces this one while its setter still runs.
    void write(const T& value) const
    {
        if (!set)
            return;
        const auto setter = set;
        setter(value);
    }

    // A binding to a value the caller keeps alive for as long as the binding.
    static Binding to(T& storage)
    {
        return {[&storage] { return storage; }, [&storage](const T& value) { storage = value; }};
    }

    // A binding that owns its value: for stand-alone controls and tools.
    static Binding owning(T initial)
    {
        auto value = std::make_shared<T>(std::move(initial));
        return {[value] { return *value; }, [value](const T& v) { *value = v; }};
    }
};

}  // namespace rudodivo::ui
