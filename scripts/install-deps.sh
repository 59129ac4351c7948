#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Varnis need.
# Packages already present are skipped; sudo is used only when not root.
# With --fuzz it also installs clang and libFuzzer for scripts/fuzz.sh.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-svg-dev qt6-translations-l10n libxcb1-dev libxcb-xtest0-dev
  qt6-tools-dev qt6-documentation-tools libqt6sql6-sqlite
  libpcre2-dev libsqlite3-dev sqlite3 zlib1g-dev libjpeg62-turbo-dev libcurl4-openssl-dev libssl-dev libminizip-dev
  libemf2svg-dev libwmf-dev fonts-urw-base35 ghostscript
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core xvfb xauth poppler-utils xdg-utils python3-pyftpdlib
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
