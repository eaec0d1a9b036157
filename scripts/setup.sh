#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests and the tools need.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  clang-14 libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libcurl4-doc
  libsqlcipher-dev libsqlcipher0 sqlcipher
  zlib1g-dev
  libzip-dev
  libjsoncpp-dev
  libtinyxml-dev
  libssl-dev libssl-doc openssl
  osslsigncode gcc-mingw-w64-i686
  zip unzip
  tinyproxy microsocks
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# tinyproxy's package starts a system-wide daemon; tests start their own on loopback.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now tinyproxy >/dev/null 2>&1 || true; fi
$SUDO service tinyproxy stop >/dev/null 2>&1 || true
