#pragma once

// A table page's selection is the id of a record (a channel, a group, an
// account); the keyboard moves it by rows. These give the row of the
// selected record in the page's list and the id of the record in a row.
// Pure functions over the records; main thread like the pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.h"

namespace rudodivo::ui {

// The row of the record with the selected id; none without a selection or
// when no record has it.
template <class Record>
std::optional<std::int64_t> selectedPosition(const std::vector<Record>& records, const std::optional<Uuid>& selected)
{
    if (!selected)
        return std::nullopt;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].id == *selected)
            return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
}

// The id of the record in row `index`; none outside the list.
template <class Record>
std::optional<Uuid> idAtRow(const std::vector<Record>& records, std::int64_t index)
{
    if (index < 0 || index >= static_cast<std::int64_t>(records.size()))
        return std::nullopt;
    return records[static_cast<std::size_t>(index)].id;
}

}  // namespace rudodivo::ui
