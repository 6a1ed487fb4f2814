#pragma once

// How many of something each host holds (pending key exchanges, login
// checks), by the host of a peer address: all ports of one address count as
// one host (abuse_key.h). A host at zero has no entry.
//
// Part of the media dispatcher: no lock of its own.

#include <cstddef>
#include <string_view>

#include "base/text_key_map.h"

namespace rudodivo {

class HostCounts {
public:
    void add(std::string_view address);
    // Nothing when the host holds none.
    void remove(std::string_view address);
    size_t of(std::string_view address) const;
    // Hosts holding at least one.
    size_t hosts() const { return counts_.size(); }

private:
    TextKeyMap<size_t> counts_;
};

}  // namespace rudodivo
