#pragma once

// The exponent and logarithm tables of GF(256) with polynomial 0x11D and
// generator 2, computed at compile time: no start-up work and nothing to
// race on.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rudodivo::galois {

inline constexpr unsigned fieldPolynomial = 0x11D;
inline constexpr int fieldOrder = 255;

struct FieldTables {
    // 512 entries so that the sum of two logarithms indexes it directly.
    std::array<uint8_t, 512> exp{};
    std::array<uint8_t, 256> log{};
};

constexpr FieldTables buildFieldTables()
{
    FieldTables tables;
    unsigned x = 1;
    for (int i = 0; i < fieldOrder; ++i) {
        tables.exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
        tables.log[x] = static_cast<uint8_t>(i);
        const bool carry = x >= 128;
        x <<= 1;
        if (carry)
            x ^= fieldPolynomial;
    }
    for (size_t i = fieldOrder; i < tables.exp.size(); ++i)
        tables.exp[i] = tables.exp[i - fieldOrder];
    return tables;
}

inline constexpr FieldTables fieldTables = buildFieldTables();

static_assert(fieldTables.exp[0] == 1 && fieldTables.exp[8] == 0x1D && fieldTables.exp[255] == 1 &&
              fieldTables.exp[511] == 2);

}  // namespace rudodivo::galois
