#!/usr/bin/env bash
# Installs every Debian package the hub's build and tests need.
# Does nothing when they are all present; runs `apt-get update` only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git lld
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev
  libboost1.81-dev libboost-url1.81-dev
  libspdlog-dev libfmt-dev
  libtomlplusplus-dev
  libsqlite3-dev libsqlitecpp-dev
  libzip-dev libzstd-dev zstd libbz2-dev zlib1g-dev
  libssl-dev
  libhowardhinnant-date-dev
  libserialport-dev
  linux-libc-dev
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
