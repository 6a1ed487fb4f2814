/*
 * Asks the processor for AES support, through the compiler's CPU check on x86 and the kernel's
 * capability bits on arm64; other architectures report none.
 */
#include "link/hardware_aes.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace rudodivo::link {
namespace {

bool detect() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("aes");
#elif defined(__aarch64__)
    return (getauxval(AT_HWCAP) & HWCAP_AES) != 0;
#else
    return false;
#endif
}

}  // namespace

bool hardwareAESAvailable() noexcept
{
    static const bool available = detect();
    return available;
}

}  // namespace rudodivo::link
