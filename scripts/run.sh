#!/usr/bin/env bash
# Installs what is missing, builds and starts the server. Until the
# application is built, starts the engine host on the configuration in the
# server's data folder (the factory configuration when there is none yet);
# it prints the engine's events as JSON lines and stops on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
server=build/default/app/korvel-rudodivo-server
if [ -x "$server" ]; then
  exec "$server" "$@"
fi
host=build/default/tools/enginehost/rudodivo-enginehost
config="${XDG_DATA_HOME:-$HOME/.local/share}/Korvel Rudodivo Server/config.json"
echo "The application is not built yet; starting the engine host on $config" >&2
exec "$host" --config "$config" "$@"
