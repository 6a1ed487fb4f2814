#pragma once

// The application's own registration to start when the user logs in, as the
// server model sees it: a status and two operations. The desktop's
// autostart entry implements it in the application; tests give a fake.
//
// Main thread, like the model that calls it.

#include <stdexcept>

namespace rudodivo {

class LoginItem {
public:
    enum class Status {
        enabled,
        notRegistered,
        notFound,
        // Waiting for the user's approval: the model changes nothing.
        requiresApproval,
    };

    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // Both throw std::exception with a description when they fail.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace rudodivo
