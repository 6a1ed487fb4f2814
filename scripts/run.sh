#!/usr/bin/env bash
# Installs what is missing, builds and starts the server.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
server=build/default/app/korvel-rudodivo-server
if [ ! -x "$server" ]; then
  echo "The server executable is not built yet: the engine libraries and their tests are all there is so far." >&2
  exit 1
fi
exec "$server" "$@"
