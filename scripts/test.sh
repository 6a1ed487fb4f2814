#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh               release build with assertions, all tests
#   scripts/test.sh --sanitizers  also the ASan+UBSan and TSan engine builds,
#                                 and two fuzz targets built with the fuzz
#                                 preset (clang) and run for a few seconds
#                                 (scripts/fuzz-smoke.sh)
#   scripts/test.sh --ci          line tables only (-g1) in every build, for
#                                 builds nobody steps through in a debugger,
#                                 one precompiled header for the tests (a
#                                 build from scratch, without a compiler
#                                 cache), and each test executable run as one
#                                 process;
#                                 with --sanitizers the ASan+UBSan build takes
#                                 in everything and stands in for the release
#                                 build, so every test runs once, under the
#                                 sanitizers (CI: two builds, not three),
#                                 with only the tools that tests start;
#                                 before the builds, every C++ source and
#                                 header is checked against .clang-format
#                                 (scripts/check-format.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizers=0
ci=0
configure_args=()
build_args=()
for arg in "$@"; do
  case "$arg" in
    --sanitizers) sanitizers=1 ;;
    --ci) ci=1; configure_args+=(-DRUDODIVO_DEBUG_INFO=-g1 -DRUDODIVO_WHOLE_TEST_EXECUTABLES=ON
                                 -DRUDODIVO_PRECOMPILED_HEADERS=ON)
          # A CI log is read where something failed: Ninja prints a failed
          # step's command and output and the compiler's warnings, not a
          # line for every step.
          build_args=(-- --quiet) ;;
    *) echo "usage: $0 [--sanitizers] [--ci]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

echo "== layers: every include of another library is declared, no cycle"
python3 scripts/check-layers.py

if [ "$ci" -eq 1 ]; then
  echo "== format: every C++ source and header as .clang-format says"
  scripts/check-format.sh
fi

jobs=$(nproc)
# ctest's slots in CI: two per core. A test executable takes two of them,
# one that mostly waits (on sockets, timers, child processes, disk flushes:
# WAITING in its folder's CMakeLists.txt) takes one, so the waiting ones run
# beside those that keep the cores busy.
test_slots=$((2 * jobs))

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
  cmake --build --preset "$preset" -j "$jobs" "${build_args[@]}"
  echo "== $preset: built in $SECONDS s; test"
  SECONDS=0
  local slots=$jobs
  if [ "$ci" -eq 1 ]; then
    slots=$test_slots  # the entries take slots as above
  fi
  (cd "build/$preset" && ctest --output-on-failure --timeout 900 -j "$slots" "$@")
  echo "== $preset: tested in $SECONDS s"
}

# Leaks inside system libraries the tests load (fonts, D-Bus, GLib) are
# theirs to keep; a leak with our code on its stack is still reported.
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_system_libraries.supp:print_suppressions=0"

# A CI log is read where a test failed: GoogleTest prints only the failures
# and its summary, so a failing executable's output is short enough to keep.
if [ "$ci" -eq 1 ]; then
  export GTEST_BRIEF=1
fi

if [ "$ci" -eq 1 ] && [ "$sanitizers" -eq 1 ]; then
  echo "== asan, tsan: configure; asan: build"
  SECONDS=0
  cmake --preset asan "${configure_args[@]}" -DRUDODIVO_ENGINE_ONLY=OFF -DRUDODIVO_BUILD_TOOLS=ON \
    -DRUDODIVO_TEST_TOOLS_ONLY=ON >/dev/null
  cmake --preset tsan "${configure_args[@]}" >/dev/null
  cmake --build --preset asan -j "$jobs" "${build_args[@]}"
  echo "== asan: built in $SECONDS s"
  # The tests leave about half of the CPU idle (they wait on sockets, timers
  # and child processes): the TSan build takes that idle time meanwhile, in
  # the idle scheduling class, so a test's thread always runs before it.
  idle=(chrt --idle 0)
  "${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
  # in_background_on_idle_cpu LOG COMMAND...: runs COMMAND in the idle class
  # in a session of its own (so that the trap below ends all of it by its
  # process group), with its output in LOG. A new session is a new
  # scheduling group where the kernel groups sessions (autogroup), and a
  # group gets an equal share of the CPU beside the tests' group whatever
  # its tasks' class: the session's first process gives its group the
  # weakest share (nice 19) before it starts anything.
  in_background_on_idle_cpu() {
    local log=$1; shift
    setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null || true; exec "$@"' background \
      "${idle[@]}" "$@" >"$log" 2>&1 &
  }
  echo "== tsan: build in the background on idle CPU (build/tsan/build.log); asan: test"
  tsan_started=$(date +%s)
  in_background_on_idle_cpu build/tsan/build.log cmake --build --preset tsan -j "$jobs" "${build_args[@]}"
  tsan_build=$!
  trap 'kill -- -"$tsan_build" 2>/dev/null || true' EXIT
  SECONDS=0
  (cd build/asan && ctest --output-on-failure --timeout 900 -j "$test_slots")
  echo "== asan: tested in $SECONDS s"
  tsan_waited=$(date +%s)
  tsan_status=0
  wait "$tsan_build" || tsan_status=$?
  trap - EXIT
  cat build/tsan/build.log
  if [ "$tsan_status" -ne 0 ]; then
    echo "== tsan: build failed" >&2
    exit "$tsan_status"
  fi
  now=$(date +%s)
  echo "== tsan: built in $((now - tsan_started)) s, $((now - tsan_waited)) s of it after the asan tests; test"
  # The TSan tests leave CPU idle too: the fuzz targets build meanwhile, at
  # -O1 (what libFuzzer's documentation builds with; the preset's -O2 is for
  # fuzzing at length, the smoke run only shows that the targets run).
  echo "== fuzz: build the smoke targets in the background on idle CPU (build/fuzz-smoke-build.log)"
  fuzz_started=$(date +%s)
  in_background_on_idle_cpu build/fuzz-smoke-build.log \
    scripts/fuzz-smoke.sh build "${configure_args[@]}" -DRUDODIVO_OPTIMIZATION=-O1
  fuzz_build=$!
  trap 'kill -- -"$fuzz_build" 2>/dev/null || true' EXIT
  SECONDS=0
  (cd build/tsan && ctest --output-on-failure --timeout 900 -j "$test_slots" -L tsan)
  echo "== tsan: tested in $SECONDS s"
  fuzz_status=0
  wait "$fuzz_build" || fuzz_status=$?
  trap - EXIT
  if [ "$fuzz_status" -ne 0 ]; then
    cat build/fuzz-smoke-build.log
    echo "== fuzz: build failed" >&2
    exit "$fuzz_status"
  fi
  echo "== fuzz: built in $(($(date +%s) - fuzz_started)) s; run"
  scripts/fuzz-smoke.sh run
else
  build_and_test default
  if [ "$sanitizers" -eq 1 ]; then
    build_and_test asan
    # ThreadSanitizer runs the tests of the threaded engine parts.
    build_and_test tsan -L tsan
    echo "== fuzz: build the smoke targets and run them"
    scripts/fuzz-smoke.sh build "${configure_args[@]}"
    scripts/fuzz-smoke.sh run
  fi
fi
