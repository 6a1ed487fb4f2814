/*
 * Turns a network path into one comparable line of text and reports when that line differs from
 * the last one seen. Sorting each list keeps a mere change of reading order from looking like a
 * network change.
 */
#include "link_client/network_path.h"

#include <algorithm>

namespace rudodivo::link {
namespace {

std::string sortedList(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += items[i];
    }
    return joined;
}

}  // namespace

std::string networkFingerprint(const NetworkPath& path)
{
    return path.status + "|if=" + sortedList(path.interfaces) + "|gw=" + sortedList(path.gateways) +
           "|ip=" + sortedList(path.addresses);
}

std::optional<NetworkChangeDetector::Change> NetworkChangeDetector::observe(std::string fingerprint)
{
    std::optional<Change> change;
    // With nothing recorded yet there is no change to report. The old text is copied out here,
    // before last_ is overwritten below.
    if (last_ && *last_ != fingerprint)
        change = Change{*last_, fingerprint};
    last_ = std::move(fingerprint);
    return change;
}

}  // namespace rudodivo::link
