# Helpers shared by every subsystem's CMakeLists.txt.
include(GoogleTest)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
# Release with assertions: optimised, with debug info, NDEBUG left undefined.
# RUDODIVO_DEBUG_INFO picks how much: "-g" (full, for a debugger), "-g1"
# (line tables only: backtraces and sanitizer reports still name files and
# lines, at half the compile time) or "-g0".
set(RUDODIVO_DEBUG_INFO "-g" CACHE STRING "Debug information: -g, -g1 or -g0")
# The sanitizer builds use -O1: the level the sanitizers' own documentation
# suggests, a third less compile time than -O2, and reports that still name
# every inlined frame.
set(RUDODIVO_OPTIMIZATION "-O2" CACHE STRING "Optimisation level: -O2, -O1 or -O0")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "${RUDODIVO_OPTIMIZATION} ${RUDODIVO_DEBUG_INFO}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${RUDODIVO_OPTIMIZATION} ${RUDODIVO_DEBUG_INFO}" CACHE STRING "" FORCE)
# The test executables' own sources may build at another level: the
# sanitizer builds compile them at -O0, a third less time for the largest
# translation units of the build, while the libraries under test, where the
# work of a test is done, keep RUDODIVO_OPTIMIZATION.
set(RUDODIVO_TEST_CODE_OPTIMIZATION "" CACHE STRING "Optimisation level of test sources (empty: RUDODIVO_OPTIMIZATION)")

# Each target's sources compile as one translation unit: the standard,
# GoogleTest, JSON and Qt headers are read and their templates instantiated
# once per target instead of once per file, which is most of a build's time
# (a test folder builds in about a third of the time). The price: names a
# source keeps to itself (an unnamed namespace, `static`) must differ from
# those of the target's other sources, and a change rebuilds its whole target.
option(RUDODIVO_UNITY_BUILD "Compile each target's sources as one translation unit" ON)
if(RUDODIVO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes a class defined in a source it sees as included for one
    # defined in a header, and warns about its members of file-local types.
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# LLVM's linker where installed: the test executables link large static
# libraries with debug information, which it does several times faster.
find_program(RUDODIVO_LLD ld.lld)
if(RUDODIVO_LLD AND NOT RUDODIVO_LIBFUZZER)
  add_link_options(-fuse-ld=lld)
endif()

# Test sources spend most of their compile time reading the GoogleTest and
# JSON headers. With this on, every test executable reuses one precompiled
# header of them. Off by default: a compiler cache cannot cache sources built
# with a precompiled header, and everyday builds gain more from the cache; a
# build from scratch without a cache (CI: scripts/test.sh --ci) gains from it.
# The libraries (and the tools, the application and the fuzz targets) share
# another, of the JSON and standard headers, built with their options: a
# library's one unit spends about a fifth of its time reading them.
option(RUDODIVO_PRECOMPILED_HEADERS "Libraries and test executables share precompiled headers" OFF)

# Each test normally runs in a process of its own, so a test that crashes or
# leaks state harms no other. Under the sanitizers starting a process costs
# 0.2-0.5 s, more than most tests take; CI runs each test executable as one
# process instead (every test still runs, and a failure still names the test).
option(RUDODIVO_WHOLE_TEST_EXECUTABLES "ctest runs each test executable as one process" OFF)

if(RUDODIVO_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(RUDODIVO_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT RUDODIVO_SANITIZER STREQUAL "")
  message(FATAL_ERROR "RUDODIVO_SANITIZER must be empty, 'address' or 'thread'")
endif()

set(RUDODIVO_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(RUDODIVO_ROOT "${RUDODIVO_ROOT}" ABSOLUTE)

# Warnings for code we write (never for third-party headers).
# Clang checks the locks: a member read or written without the lock it is
# GUARDED_BY, a function called without the lock it REQUIRES, or a lock taken
# while holding one declared ACQUIRED_AFTER it (platform/thread_annotations.h;
# the order is among the "beta" checks) fails the build. GCC has no such check.
function(rudodivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta -Werror=thread-safety
                                             -Werror=thread-safety-beta)
  endif()
  if(RUDODIVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# rudodivo_library_options(<target>)
# What every library of ours compiles with: our warnings, libFuzzer's
# instrumentation in the fuzz build (coverage-guided fuzzing needs the
# libraries instrumented too, not only the fuzz entry points) and, with
# RUDODIVO_PRECOMPILED_HEADERS, the libraries' shared precompiled header.
function(rudodivo_library_options target)
  rudodivo_warnings(${target})
  _rudodivo_fuzz_instrumentation(${target})
  rudodivo_library_pch(${target})
endfunction()

# In the fuzz build, libFuzzer's instrumentation without its entry point.
function(_rudodivo_fuzz_instrumentation target)
  if(RUDODIVO_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# rudodivo_library_pch(<target>)
# With RUDODIVO_PRECOMPILED_HEADERS, the target (a library, or a program
# built with a library's options) reuses the precompiled header of the JSON
# and standard headers that rudodivo_library_pch_target builds.
function(rudodivo_library_pch target)
  if(NOT RUDODIVO_PRECOMPILED_HEADERS)
    return()
  endif()
  _rudodivo_library_pch_target()
  target_precompile_headers(${target} REUSE_FROM rudodivo_library_pch)
  _rudodivo_pch_user_options(${target})
endfunction()

# The options a user of a shared precompiled header needs beside it: some
# system libraries' flags (-pthread, -D_REENTRANT) reach only some targets,
# and GCC refuses a header precompiled with other macros, so every user and
# the header itself take -pthread (the libraries and tests run threads).
# GCC 12 sees out-of-bounds copies in inlined std::string code that are not
# there once <string> comes from a precompiled header; it stays a warning in
# these builds rather than failing them. A unit the header still does not fit
# reads the headers itself, with a warning.
function(_rudodivo_pch_user_options target)
  target_compile_options(${target} PRIVATE -pthread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=invalid-pch)
  endif()
endfunction()

# Sets <out> to the path of an empty source <name>.cpp in the build folder:
# the one source of a target that only builds a precompiled header.
function(_rudodivo_empty_source out name)
  set(path "${PROJECT_BINARY_DIR}/${name}.cpp")
  file(WRITE "${path}" "")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The precompiled header the libraries share: the JSON library and the
# standard headers most of them include, built by an otherwise empty library
# with a library's options (position-independent, RUDODIVO_OPTIMIZATION).
function(_rudodivo_library_pch_target)
  if(TARGET rudodivo_library_pch)
    return()
  endif()
  _rudodivo_empty_source(anchor library_pch_anchor)
  add_library(rudodivo_library_pch STATIC "${anchor}")
  target_link_libraries(rudodivo_library_pch PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  rudodivo_warnings(rudodivo_library_pch)
  _rudodivo_fuzz_instrumentation(rudodivo_library_pch)
  _rudodivo_pch_user_options(rudodivo_library_pch)
  target_precompile_headers(rudodivo_library_pch PRIVATE
    <nlohmann/json.hpp>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <deque> <exception>
    <filesystem> <functional> <limits> <map> <memory> <mutex> <optional> <set> <span> <stdexcept>
    <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
endfunction()

# Sets <out> to the ctest slots of a test that runs in a process of its own
# (allocation counts, benchmarks' checks, fuzz replays): where the CI's slots
# are two per core it keeps a core busy, so two; else one.
function(_rudodivo_own_process_slots out)
  if(RUDODIVO_WHOLE_TEST_EXECUTABLES)
    set(${out} 2 PARENT_SCOPE)
  else()
    set(${out} 1 PARENT_SCOPE)
  endif()
endfunction()

# rudodivo_add_library(<subsystem> [DEPS <targets>...])
# Builds rudodivo_<subsystem> from every .cpp below the calling folder.
# Headers are included as "<subsystem>/<file>.h" from src/.
function(rudodivo_add_library sub)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  set(name rudodivo_${sub})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${RUDODIVO_ROOT}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    rudodivo_library_options(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${RUDODIVO_ROOT}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(rudodivo::${sub} ALIAS ${name})
endfunction()

# rudodivo_add_tests(LIBS <targets>... [TSAN] [TSAN_FILES <files>...] [SERIAL]
#                    [TIMEOUT <seconds>] [APART <files>...] [WAITING ALL|<files>...]
#                    [OWN_PROCESS <files>...])
# One GoogleTest executable, <folder>_tests, for the *_test.cpp files of the
# calling folder: one link and one test listing per folder, not per file. A file that replaces a process-wide hook (the
# global operator new/delete, a sanitizer's default options or suppressions)
# gets an executable of its own, <folder>_<file>, so the hook reaches only its
# own tests; a file whose hooks only another build's sanitizer reads (a TSan
# suppression in the ASan build) joins its folder's executable there, unless
# it asks for a process per test. Each test still runs in a process of its own
# under ctest.
# TSAN marks the folder's tests for the ThreadSanitizer run in CI (the TSan
# build builds only those); TSAN_FILES does so for only the named files of the
# folder (those whose tests run threads: the single-threaded ones spend the
# TSan run's time without anything for it to check, and still run in every
# other build); SERIAL keeps them from running beside other tests
# (timing or system-service tests). Tests find checked-in fixtures under
# RUDODIVO_TEST_DATA_DIR (the folder's data/).
# Where ctest runs whole executables (CI), APART names files whose tests run
# as a ctest entry of their own, <folder>_<file> (a long test the others need
# not wait behind, so that two cores stay busy), and WAITING marks the
# entries (ALL, or the named files, which then run apart) that mostly wait on
# sockets, timers, child processes or disk flushes: they take one of ctest's
# slots, every other entry two (always under TSan), and CI gives ctest two
# slots per core.
# OWN_PROCESS names files whose tests each need a process of their own (one
# that makes the process's application, which a process makes only once):
# where ctest runs whole executables, each of their tests (TEST or TEST_F) is
# an entry of its own, <folder>_<suite>.<test>, which fails where its test
# skips or no test of that name ran, so that a test CI is meant to run cannot
# pass by not running.
function(rudodivo_add_tests)
  cmake_parse_arguments(ARG "TSAN;SERIAL" "TIMEOUT" "LIBS;TSAN_FILES;APART;WAITING;OWN_PROCESS" ${ARGN})
  get_filename_component(sub "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(ARG_TSAN_FILES)
    set(ARG_TSAN TRUE)
  endif()
  if(RUDODIVO_SANITIZER STREQUAL "thread" AND NOT ARG_TSAN)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # gtest_discover_tests cannot carry a list of labels, so the folder's one
  # label is its name with "-tsan" appended where it takes part in the TSan
  # run ("ctest -L tsan" matches labels as regular expressions).
  set(labels ${sub})
  if(ARG_TSAN)
    set(labels ${sub}-tsan)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  _rudodivo_check_named_files("${tests}" TSAN_FILES ${ARG_TSAN_FILES})
  set(waiting_all FALSE)
  if("ALL" IN_LIST ARG_WAITING)
    set(waiting_all TRUE)
    list(REMOVE_ITEM ARG_WAITING ALL)
  endif()
  list(APPEND ARG_APART ${ARG_WAITING})
  _rudodivo_check_named_files("${tests}" APART ${ARG_APART})
  _rudodivo_check_named_files("${tests}" OWN_PROCESS ${ARG_OWN_PROCESS})
  if(RUDODIVO_SANITIZER STREQUAL "thread" AND ARG_TSAN_FILES)
    list(TRANSFORM ARG_TSAN_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE tests)
  endif()
  _rudodivo_hooks_read_here(hooks_read_here)
  set(together "")
  foreach(src IN LISTS tests)
    file(STRINGS "${src}" hooks REGEX "${hooks_read_here}")
    if(NOT hooks)
      # A hook only another build's sanitizer reads: the file joins the others
      # (one unit and one link less: its headers are read once with theirs),
      # unless its tests want a process each, which would spread to them.
      file(STRINGS "${src}" other_hooks REGEX "__(a|t|l|ub)san_default_")
      file(STRINGS "${src}" apart REGEX "${_rudodivo_process_per_test}")
      if(other_hooks AND apart)
        set(hooks TRUE)
      endif()
    endif()
    if(hooks)
      get_filename_component(stem "${src}" NAME_WE)
      _rudodivo_test_executable(${sub}_${stem} "${src}")
    else()
      list(APPEND together "${src}")
    endif()
  endforeach()
  if(together)
    _rudodivo_test_executable(${sub}_tests "${together}")
  endif()
endfunction()

# rudodivo_test_cost(<ctest entry> <seconds>)
# The entry's time in CI (two cores, ASan): ctest starts the longest entries
# first, which a fresh clone, with no times of an earlier run, cannot know.
# Names an entry only some configurations have (an executable's whole entry,
# a file run apart), so a missing one is no error.
function(rudodivo_test_cost entry seconds)
  if(TEST ${entry})
    set_tests_properties(${entry} PROPERTIES COST ${seconds})
  endif()
endfunction()

# Stops the configuration at a TSAN_FILES, APART or WAITING entry that names
# no test file of the folder (a renamed file would otherwise drop out of the
# TSan run, or back into its folder's entry, unseen).
function(_rudodivo_check_named_files tests option)
  foreach(file IN LISTS ARGN)
    if(NOT "${CMAKE_CURRENT_SOURCE_DIR}/${file}" IN_LIST tests)
      message(FATAL_ERROR "${option}: ${file} is no *_test.cpp file of ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
endfunction()

# Sets <out> to the GoogleTest filter of the test suites a source defines
# (TEST, TEST_F, TEST_P; a parameterised suite also under its instantiations'
# prefixes), joined by ":".
function(_rudodivo_suites_filter src out)
  file(STRINGS "${src}" lines REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
  set(patterns "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
    list(APPEND patterns "${suite}.*" "*/${suite}.*")
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  if(NOT patterns)
    message(FATAL_ERROR "APART: ${src} defines no test")
  endif()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# The comment a test source carries to keep each of its executable's tests in
# a process of its own, also where CI runs executables whole.
set(_rudodivo_process_per_test "ctest: each test in a process of its own")

# Sets <out> to the pattern of the process-wide hooks this build calls: the
# global operator new/delete always, and the default options and
# suppressions of the sanitizer it is built with (ASan's build includes
# LeakSanitizer and UBSan).
function(_rudodivo_hooks_read_here out)
  set(pattern "operator[ ]*(new|delete)[[ (]")
  if(RUDODIVO_SANITIZER STREQUAL "address")
    string(APPEND pattern "|__(a|l|ub)san_default_")
  elseif(RUDODIVO_SANITIZER STREQUAL "thread")
    string(APPEND pattern "|__tsan_default_")
  endif()
  set(${out} "${pattern}" PARENT_SCOPE)
endfunction()

# The executable and its ctest entries for rudodivo_add_tests (reads its ARG_*).
function(_rudodivo_test_executable exe sources)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${exe} PRIVATE "${RUDODIVO_ROOT}/tests")
  target_compile_definitions(${exe} PRIVATE
    RUDODIVO_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    RUDODIVO_SOURCE_DIR="${RUDODIVO_ROOT}"
    RUDODIVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  rudodivo_warnings(${exe})
  if(RUDODIVO_TEST_CODE_OPTIMIZATION)
    target_compile_options(${exe} PRIVATE ${RUDODIVO_TEST_CODE_OPTIMIZATION})
  endif()
  if(RUDODIVO_PRECOMPILED_HEADERS)
    _rudodivo_test_pch()
    target_precompile_headers(${exe} REUSE_FROM rudodivo_test_pch)
    _rudodivo_pch_user_options(${exe})
  endif()
  # A source that says "ctest: each test in a process of its own" keeps its
  # executable's tests apart even then (a test that leaves a library in a
  # state no later test in the process could use).
  set(isolated FALSE)
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" marker REGEX "${_rudodivo_process_per_test}")
    if(marker)
      set(isolated TRUE)
    endif()
  endforeach()
  if(RUDODIVO_WHOLE_TEST_EXECUTABLES AND NOT isolated)
    # All of the executable's tests in one process: one ctest entry, with
    # room for the sum of its tests' times; the files run apart have an entry
    # each, the same executable given only their suites (GoogleTest reads
    # the filter from the environment).
    math(EXPR whole_timeout "${ARG_TIMEOUT} * 3")
    # Under ThreadSanitizer, which checks every access, no threaded test
    # waits much: there every entry takes two slots.
    if(RUDODIVO_SANITIZER STREQUAL "thread")
      set(ARG_WAITING "")
      set(waiting_all FALSE)
    endif()
    set(processors 2)
    if(waiting_all)
      set(processors 1)
    endif()
    set(apart_filters "")
    foreach(src IN LISTS sources)
      get_filename_component(file "${src}" NAME)
      get_filename_component(stem "${src}" NAME_WE)
      set(named_apart FALSE)
      if(file IN_LIST ARG_APART OR file IN_LIST ARG_OWN_PROCESS)
        set(named_apart TRUE)
      endif()
      if(NOT named_apart OR exe STREQUAL "${sub}_${stem}")
        continue()  # not named, or apart already (a hook's executable)
      endif()
      _rudodivo_suites_filter("${src}" filter)
      list(APPEND apart_filters "${filter}")
      set(apart_processors ${processors})
      if(file IN_LIST ARG_WAITING)
        set(apart_processors 1)
      endif()
      if(file IN_LIST ARG_OWN_PROCESS)
        _rudodivo_own_process_tests("${src}" ${apart_processors})
        continue()
      endif()
      add_test(NAME ${sub}_${stem} COMMAND ${exe})
      set_tests_properties(${sub}_${stem} PROPERTIES LABELS "${labels}" TIMEOUT ${whole_timeout}
        RUN_SERIAL ${ARG_SERIAL} PROCESSORS ${apart_processors} ENVIRONMENT "GTEST_FILTER=${filter}")
    endforeach()
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT ${whole_timeout} RUN_SERIAL ${ARG_SERIAL}
      PROCESSORS ${processors})
    if(apart_filters)
      list(JOIN apart_filters ":" filter)
      set_tests_properties(${exe} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${filter}")
    endif()
  else()
    _rudodivo_own_process_slots(processors)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_SERIAL} PROCESSORS ${processors})
  endif()
endfunction()

# A ctest entry of its own for each test of `src`, an OWN_PROCESS file of
# the executable that _rudodivo_test_executable makes (reads its exe, sub,
# labels and ARG_*), taking `processors` slots. GoogleTest prints
# "[  SKIPPED ]" for a skipped test and "[==========] 0 tests" when the
# filter matched none: either fails the entry.
function(_rudodivo_own_process_tests src processors)
  file(STRINGS "${src}" parameterised REGEX "^TEST_P\\(")
  if(parameterised)
    message(FATAL_ERROR "OWN_PROCESS: ${src} has parameterised tests, whose names CMake cannot list")
  endif()
  set(pattern "^TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
  file(STRINGS "${src}" lines REGEX "${pattern}")
  if(NOT lines)
    message(FATAL_ERROR "OWN_PROCESS: ${src} defines no test")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${pattern}.*" "\\2.\\3" test "${line}")
    add_test(NAME ${sub}_${test} COMMAND ${exe})
    set_tests_properties(${sub}_${test} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
      RUN_SERIAL ${ARG_SERIAL} PROCESSORS ${processors} ENVIRONMENT "GTEST_FILTER=${test}"
      FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\];\\[==========\\] 0 tests from")
  endforeach()
endfunction()

# The one precompiled header test executables share: GoogleTest, the JSON
# library and the standard headers most tests include. Built once, by a test
# executable without tests (an executable, so that it is compiled for a
# position-independent executable exactly as the tests are), with the same
# options as every test.
function(_rudodivo_test_pch)
  if(TARGET rudodivo_test_pch)
    return()
  endif()
  _rudodivo_empty_source(anchor test_pch_anchor)
  add_executable(rudodivo_test_pch "${anchor}")
  target_link_libraries(rudodivo_test_pch PRIVATE GTest::gmock GTest::gtest GTest::gtest_main nlohmann_json::nlohmann_json
                                                  Threads::Threads)
  rudodivo_warnings(rudodivo_test_pch)
  # GCC uses a precompiled header only where the macros it sets (the
  # optimisation level's __OPTIMIZE__ among them) are those of its build.
  target_compile_options(rudodivo_test_pch PRIVATE -pthread)
  if(RUDODIVO_TEST_CODE_OPTIMIZATION)
    target_compile_options(rudodivo_test_pch PRIVATE ${RUDODIVO_TEST_CODE_OPTIMIZATION})
  endif()
  target_precompile_headers(rudodivo_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)
endfunction()

# rudodivo_test_runs(<test executable> <program targets>...)
# The tests start these programs as processes of their own: the programs are
# built before the test executable links, not before it compiles (an ordering
# dependency would hold the test's translation unit back until the programs
# are linked, and the largest test units would then compile last, alone).
function(rudodivo_test_runs exe)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${exe} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${program}>")
  endforeach()
endfunction()

# rudodivo_add_fuzzer(<name> SOURCE <file> LIBS <targets>...)
# With RUDODIVO_LIBFUZZER (clang) it is a libFuzzer binary. Otherwise it links
# a small replay driver and ctest replays the checked-in corpus in
# fuzz/corpus/<name>/, so every build keeps the corpus passing.
# The ThreadSanitizer build leaves them out: a replay runs on one thread.
function(rudodivo_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  if(RUDODIVO_SANITIZER STREQUAL "thread")
    return()
  endif()
  set(exe fuzz_${name})
  if(RUDODIVO_LIBFUZZER)
    add_executable(${exe} ${ARG_SOURCE})
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT TARGET rudodivo_fuzz_replay)
      add_library(rudodivo_fuzz_replay OBJECT "${RUDODIVO_ROOT}/fuzz/replay_main.cpp")
      rudodivo_warnings(rudodivo_fuzz_replay)
    endif()
    add_executable(${exe} ${ARG_SOURCE} $<TARGET_OBJECTS:rudodivo_fuzz_replay>)
    # A replay is a test: the target's entry point compiles as test code
    # does, the parsers it feeds as libraries do.
    if(RUDODIVO_TEST_CODE_OPTIMIZATION)
      target_compile_options(${exe} PRIVATE ${RUDODIVO_TEST_CODE_OPTIMIZATION})
    endif()
    add_test(NAME fuzz_replay_${name}
      COMMAND ${exe} "${RUDODIVO_ROOT}/fuzz/corpus/${name}")
    _rudodivo_own_process_slots(processors)
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "fuzz" TIMEOUT 600 PROCESSORS ${processors})
  endif()
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  # fuzz/fuzz_input.h: the byte reader the targets share.
  target_include_directories(${exe} PRIVATE "${RUDODIVO_ROOT}/fuzz")
  rudodivo_warnings(${exe})
endfunction()

# rudodivo_add_bench(<name> SOURCE <file> LIBS <targets>...)
function(rudodivo_add_bench name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCE})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(bench_${name} PRIVATE "${RUDODIVO_ROOT}/tests")
  rudodivo_warnings(bench_${name})
endfunction()

# rudodivo_add_subfolders([EXCEPT <folder>...] [BY_DEFAULT_ONLY <folder>...])
# Adds every subfolder of the calling folder that has a CMakeLists.txt, but
# those named after EXCEPT (added elsewhere). With BY_DEFAULT_ONLY, only the
# folders named there are built with everything; the others' targets are
# built when asked for by name.
function(rudodivo_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT;BY_DEFAULT_ONLY" ${ARGN})
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(child IN_LIST ARG_EXCEPT)
      continue()
    endif()
    if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" OR NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      continue()
    endif()
    if(ARG_BY_DEFAULT_ONLY AND NOT child IN_LIST ARG_BY_DEFAULT_ONLY)
      add_subdirectory(${child} EXCLUDE_FROM_ALL)
    else()
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
