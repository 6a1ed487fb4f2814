#!/usr/bin/env bash
# Installs what is missing, builds and starts the server: rudodivo-server on
# the configuration in the server's data folder (the factory configuration
# when there is none yet), with its admin window and tray icon where there is
# a display and headless where there is none (or with --headless: arguments
# are passed on). Its journal goes to the Logs folder there and to standard
# output; Ctrl-C or SIGTERM stops it. It builds only the server and the crash
# watchdog it starts; scripts/test.sh builds the tests, tools and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target rudodivo-server rudodivo-watchdog
exec build/default/app/server/rudodivo-server "$@"
