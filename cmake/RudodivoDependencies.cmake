# Every dependency is a Debian package (see scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
if(RUDODIVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
# PortAudio's host APIs: their libraries' own diagnostics are routed to our log.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# The admin window (src/ui, tools and tests around it) is the only Qt user.
if(NOT RUDODIVO_ENGINE_ONLY)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network Test)
  # The window's taskbar entry on X11 (EWMH window states), on Qt's own connection.
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
endif()
