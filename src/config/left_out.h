#pragma once

// What loading a configuration file left out of it: each record its limits
// dropped whole (a channel, group or account whose id an earlier one has, an
// account whose user name an earlier one has, one past the most that are
// kept, program feeds past 128, console slots past 10 that named a channel,
// cloud ticket keys not kept). Each is one line for the journal, naming the
// record by its kind, name and id and saying why; never a password or other
// secret. Clamping fills it; a plain value, used on any thread.

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace rudodivo {

class LeftOut {
public:
    // Lines kept word for word; the rest are only counted: a damaged or
    // hostile file may leave out thousands of records.
    static constexpr std::size_t namedAtMost = 32;

    void add(std::string line);
    // The same, wording the line only while fewer than namedAtMost are
    // named: `describe` gives the line.
    template <class Describe>
    void add(Describe&& describe) requires std::is_invocable_r_v<std::string, Describe>
    {
        ++count_;
        if (named_.size() < namedAtMost) {
            named_.push_back(describe());
        }
    }

    bool empty() const { return count_ == 0; }
    // Every line added, named or not.
    std::size_t count() const { return count_; }
    // The first namedAtMost lines, in the order loading met them.
    const std::vector<std::string>& named() const { return named_; }

    bool operator==(const LeftOut&) const = default;

private:
    std::vector<std::string> named_;
    std::size_t count_ = 0;
};

}  // namespace rudodivo
