#!/usr/bin/env bash
# Installs every Debian package the project needs, only when one is missing.
set -euo pipefail

packages=(
  build-essential g++ clang clang-format lld cmake ninja-build ccache pkg-config git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libopus-dev libssl-dev openssl libsoxr-dev libcurl4-openssl-dev libicu-dev nlohmann-json3-dev
  libavahi-client-dev libdbus-1-dev avahi-daemon avahi-utils dbus
  jackd2 libjack-jackd2-dev libasound2-dev portaudio19-dev
  qt6-base-dev libxcb1-dev fonts-open-sans fonts-dejavu-core xvfb xauth x11-utils xdotool openbox libsystemd-dev
  sox iproute2 procps util-linux libclang-rt-14-dev curl coturn gnuplot-nox systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y --no-install-recommends "${packages[@]}"
