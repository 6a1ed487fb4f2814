#pragma once

// The step every flat table with linear probing in a power-of-two array
// takes when it erases: the entries after the hole in its run move back into
// it, one by one, unless an entry's home slot lies after the hole (cyclically),
// where a search for it would never pass the hole. No tombstones are left.
//
// Thread: the table's.

#include <cstddef>

namespace rudodivo {

// `hole` is the slot just emptied, `mask` the slot count less one.
// isEmpty(i) tells an empty slot, homeOf(i) where the entry in slot i was
// first looked for, moveBack(from, to) moves slot `from`'s entry into slot
// `to`. Returns the slot left empty at the end, for the caller to clear.
template <class IsEmpty, class HomeOf, class MoveBack>
std::size_t closeProbeRun(std::size_t hole, std::size_t mask, IsEmpty isEmpty, HomeOf homeOf, MoveBack moveBack)
{
    for (std::size_t j = (hole + 1) & mask; !isEmpty(j); j = (j + 1) & mask) {
        const std::size_t fromHome = (j - homeOf(j)) & mask;
        const std::size_t fromHole = (j - hole) & mask;
        if (fromHome >= fromHole) {
            moveBack(j, hole);
            hole = j;
        }
    }
    return hole;
}

}  // namespace rudodivo
