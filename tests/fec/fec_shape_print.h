#pragma once

#include <ostream>

#include "fec/fec_profile.h"

namespace rudodivo {

// Names a profile shape in test names. Argument lookup finds it only in the
// shape's own namespace, so it cannot stand in a test's unnamed one.
inline void PrintTo(const FECProfile::Shape& shape, std::ostream* os)
{
    *os << "k" << shape.k << " m" << shape.m;
}

}  // namespace rudodivo
