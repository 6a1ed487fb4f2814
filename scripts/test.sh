#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh               release build with assertions, all tests
#   scripts/test.sh --sanitizers  also the ASan+UBSan and TSan engine builds
#   scripts/test.sh --ci          line tables only (-g1) in every build, for
#                                 builds nobody steps through in a debugger,
#                                 and each test executable run as one process;
#                                 with --sanitizers the ASan+UBSan build takes
#                                 in everything and stands in for the release
#                                 build, so every test runs once, under the
#                                 sanitizers (CI: two builds, not three)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizers=0
ci=0
configure_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitizers) sanitizers=1 ;;
    --ci) ci=1; configure_args+=(-DRUDODIVO_DEBUG_INFO=-g1 -DRUDODIVO_WHOLE_TEST_EXECUTABLES=ON) ;;
    *) echo "usage: $0 [--sanitizers] [--ci]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

echo "== layers: every include of another library is declared, no cycle"
python3 scripts/check-layers.py

jobs=$(nproc)

# build_and_test PRESET [CONFIGURE_ARGS... --] [CTEST_ARGS...]
build_and_test() {
  local preset=$1; shift
  local extra=()
  if [[ " $* " == *" -- "* ]]; then
    while [ "$1" != "--" ]; do extra+=("$1"); shift; done
    shift
  fi
  echo "== $preset: configure and build"
  SECONDS=0
  cmake --preset "$preset" "${configure_args[@]}" "${extra[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: built in $SECONDS s; test"
  SECONDS=0
  (cd "build/$preset" && ctest --output-on-failure --timeout 900 -j "$jobs" "$@")
  echo "== $preset: tested in $SECONDS s"
}

# Leaks inside system libraries the tests load (fonts, D-Bus, GLib) are
# theirs to keep; a leak with our code on its stack is still reported.
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_system_libraries.supp:print_suppressions=0"

if [ "$ci" -eq 1 ] && [ "$sanitizers" -eq 1 ]; then
  build_and_test asan -DRUDODIVO_ENGINE_ONLY=OFF -DRUDODIVO_BUILD_TOOLS=ON --
else
  build_and_test default
  if [ "$sanitizers" -eq 1 ]; then
    build_and_test asan
  fi
fi
if [ "$sanitizers" -eq 1 ]; then
  # ThreadSanitizer runs the tests of the threaded engine parts.
  build_and_test tsan -L tsan
fi
