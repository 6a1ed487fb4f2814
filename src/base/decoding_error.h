#pragma once

// The error raised when stored or received JSON does not decode into a
// value: what went wrong (kind), where (coding path such as
// "users[3].talk[1]", empty for the document itself) and a readable
// description.

#include <stdexcept>
#include <string>
#include <utility>

namespace rudodivo {

class DecodingError : public std::runtime_error {
public:
    enum class Kind {
        typeMismatch,   // a value of the wrong JSON type
        valueNotFound,  // a required value is null
        keyNotFound,    // a required member is missing
        dataCorrupted,  // not JSON at all, or a value outside what its field admits
    };

    DecodingError(Kind kind, std::string codingPath, std::string description)
        : std::runtime_error(composeMessage(codingPath, description)),
          kind_(kind),
          codingPath_(std::move(codingPath)),
          description_(std::move(description))
    {
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& codingPath() const noexcept { return codingPath_; }
    const std::string& description() const noexcept { return description_; }

private:
    static std::string composeMessage(const std::string& path, const std::string& description)
    {
        if (path.empty()) {
            return description;
        }
        return path + ": " + description;
    }

    Kind kind_;
    std::string codingPath_;
    std::string description_;
};

}  // namespace rudodivo
