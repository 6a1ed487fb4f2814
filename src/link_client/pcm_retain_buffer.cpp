/*
 * Keeps sent wires in a deque in send order, trims from the front before each append, and answers
 * a lookup with a linear scan that copies the matches out.
 */
#include "link_client/pcm_retain_buffer.h"

#include <algorithm>
#include <cassert>

namespace rudodivo::link {

// With asserts compiled out, a capacity of 0 becomes 1, so append() does not try to erase from an
// empty deque.
PCMRetainBuffer::PCMRetainBuffer(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1))
{
    assert(capacity >= 1 && "a retain buffer holds at least one wire");
}

void PCMRetainBuffer::append(PCMRetainEntry entry)
{
    // With 256 held at capacity 256, 256 - 256 + 1 = 1 entry goes, which leaves room for the new
    // one.
    if (entries_.size() >= capacity_)
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - capacity_ + 1));
    entries_.push_back(std::move(entry));
}

std::vector<PCMRetainEntry> PCMRetainBuffer::entries(uint32_t sequenceNumber) const
{
    std::vector<PCMRetainEntry> found;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found),
                 [sequenceNumber](const PCMRetainEntry& e) { return e.sequenceNumber == sequenceNumber; });
    return found;
}

}  // namespace rudodivo::link
