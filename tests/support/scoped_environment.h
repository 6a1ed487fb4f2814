#pragma once

// Sets or removes an environment variable for the life of a scope and puts
// back what was there before.

#include <stdlib.h>

#include <optional>
#include <string>

namespace rudodivo::mixtest {

class ScopedEnvironment {
public:
    // A null `value` removes the variable.
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
    ~ScopedEnvironment()
    {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace rudodivo::mixtest
