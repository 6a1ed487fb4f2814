#pragma once

// Multiply-accumulate over GF(256) (polynomial 0x11D), the inner loop of the
// Reed-Solomon code: dst ^= coefficient × src, byte by byte.
//
// Three kernels give the same bytes: a scalar one (one 256-byte product row
// per coefficient) and SSSE3 and AVX2 ones that split each byte into its two
// nibbles and look both up in 16-entry tables with one byte shuffle each
// (16 or 32 bytes per step). multiplyAdd() uses the widest kernel the
// processor has, chosen once at the first call.
//
// Thread: any; the tables are constants and the choice is made once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rudodivo::galois {

enum class Kernel : uint8_t {
    scalar,
    ssse3,
    avx2,
};

// dst[t] ^= coefficient × src[t] for t < count, with the widest kernel here.
void multiplyAdd(uint8_t* dst, const uint8_t* src, size_t count, uint8_t coefficient);

// The same with one kernel: for tests and benchmarks. Only a supported
// kernel may be named.
void multiplyAddWith(Kernel kernel, uint8_t* dst, const uint8_t* src, size_t count, uint8_t coefficient);
bool supported(Kernel kernel);
// The kernel multiplyAdd() uses.
Kernel selectedKernel();

}  // namespace rudodivo::galois
