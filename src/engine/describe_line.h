#pragma once

// Writes the one-line text form of an action or event,
// `name(label: value, ...)`, field by field. Texts are quoted, datagrams
// show their length only, and a secret shows as "<redacted>".

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

class DescribeLine {
public:
    explicit DescribeLine(const char* name) { out_ << name << '('; }

    DescribeLine& text(const char* label, std::string_view value) { return field(label) << '"' << value << '"', *this; }
    DescribeLine& optionalText(const char* label, const std::optional<std::string>& value)
    {
        if (value)
            return text(label, *value);
        return field(label) << "none", *this;
    }
    template <class Number>
    DescribeLine& number(const char* label, Number value)
    {
        return field(label) << +value, *this;
    }
    DescribeLine& flag(const char* label, bool value) { return field(label) << (value ? "true" : "false"), *this; }
    DescribeLine& bytes(const char* label, const std::vector<uint8_t>& value)
    {
        return field(label) << value.size() << " bytes", *this;
    }
    DescribeLine& redacted(const char* label) { return field(label) << "<redacted>", *this; }
    DescribeLine& origin(const std::string& user, uint64_t sessionID)
    {
        return text("origin", user).number("originSession", sessionID);
    }
    // A value already in its text form, written as it is.
    DescribeLine& raw(const char* label, const std::string& value) { return field(label) << value, *this; }
    std::string done() { return out_.str() + ')'; }

private:
    std::ostream& field(const char* label)
    {
        if (!first_)
            out_ << ", ";
        first_ = false;
        return out_ << label << ": ";
    }
    std::ostringstream out_;
    bool first_ = true;
};

}  // namespace rudodivo
