#pragma once

// The configurations the configuration store's crash test has its saver
// program save, one after another: the test reads from a loaded
// configuration's server name which one it is, and compares it whole.

#include <string>

#include "config/admin_config.h"
#include "store_test_support.h"

namespace rudodivo::testing {

inline constexpr char crashSaveNamePrefix[] = "save-";

// The n-th configuration the saver saves; the user count varies the size.
inline AdminConfig crashSave(long n)
{
    return configNamed(crashSaveNamePrefix + std::to_string(n), static_cast<int>(n % 5));
}

}  // namespace rudodivo::testing
