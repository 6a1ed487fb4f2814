#pragma once

// Decibel values as the admin tables show them, and the fixed option lists
// of their level, microphone-trim, gate and duck dropdowns. Pages keep the
// integer values; these texts are only ever shown, never parsed. Any thread.

#include <QString>

#include <vector>

namespace rudodivo::ui::DBFormat {

// "+6.0" above zero, "0.0" at zero, "−6.0" below (U+2212 MINUS SIGN, not a
// hyphen).
QString db(int decibels);

const std::vector<int>& levelOptions();    // 12, 11, ..., -20 (33 values)
const std::vector<int>& micTrimOptions();  // the same list as levelOptions
const std::vector<int>& gateOptions();     // -6, -8, ..., -60 (28 values)
const std::vector<int>& duckOptions();     // 0, -2, ..., -24 (13 values)

}  // namespace rudodivo::ui::DBFormat
