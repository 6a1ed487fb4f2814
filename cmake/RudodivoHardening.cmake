# Hardening, as Debian builds its packages: every program of ours is a
# position-independent executable (its addresses randomised), its GOT is
# read-only once the loader has resolved every symbol at start (full RELRO),
# functions with arrays or address-taken locals check a canary before they
# return, and where the compiler knows a buffer's size, copies and formats
# into it go through glibc's checked variants (__memcpy_chk, __snprintf_chk),
# which abort the process instead of writing past it.
#
# The release build (RelWithDebInfo, Release) gets all of it; the sanitizer
# builds all but the checked variants, as do builds of anything at -O0.
# tests/packaging/hardening_test.py checks the installed programs.
option(RUDODIVO_HARDENING "Build with the hardening flags of Debian's packages" ON)

set(RUDODIVO_FORTIFY OFF)
if(NOT RUDODIVO_HARDENING)
  return()
endif()

# CMAKE_POSITION_INDEPENDENT_CODE (set at the top) links executables with
# -pie only once the toolchain is known to support it.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE rudodivo_pie_refused LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot link position-independent executables: ${rudodivo_pie_refused}")
endif()

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# No _FORTIFY_SOURCE in the sanitizer builds: the sanitizers intercept libc's
# plain calls and check them themselves, not all of the checked variants, so
# a fortified call would escape them. Nor where a unit builds without
# optimisation: glibc then warns (an error here) that it cannot fortify.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$" AND RUDODIVO_SANITIZER STREQUAL "" AND NOT RUDODIVO_LIBFUZZER
   AND NOT RUDODIVO_OPTIMIZATION STREQUAL "-O0" AND NOT RUDODIVO_TEST_CODE_OPTIMIZATION STREQUAL "-O0")
  set(RUDODIVO_FORTIFY ON)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
