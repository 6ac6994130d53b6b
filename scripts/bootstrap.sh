#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Safe to run again: packages already present are left alone. clang and
# libclang-rt-14-dev (which carries libFuzzer) build the fuzz targets.
# qt6-translations-l10n: Qt's own texts (folder choosers, text-field menus) in Chinese.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev zlib1g-dev
  libicu-dev libssl-dev libmagick++-dev libxlsxwriter-dev libzip-dev
  libgumbo-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  qt6-translations-l10n
  fonts-noto-cjk fonts-noto-color-emoji xvfb xauth x11-utils xdotool imagemagick ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
