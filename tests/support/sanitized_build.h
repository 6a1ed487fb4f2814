#pragma once

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which
// make every memory access several times slower: tests scale their work down
// and their time bounds up with it.

namespace rudodivo::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif
#else
inline constexpr bool sanitizedBuild = false;
#endif

}  // namespace rudodivo::testing
