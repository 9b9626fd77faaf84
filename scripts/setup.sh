#!/usr/bin/env bash
# Installs what the build, the tests and the tools need on Debian 12, through apt-get, when it is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ git pkg-config
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  gdb-multiarch
  libgtest-dev libgmock-dev libbenchmark-dev
  libunicorn-dev libcapstone-dev libelf-dev libcli11-dev libfmt-dev libpng-dev libcairo2-dev fonts-dejavu-core
  libtomlplusplus-dev nlohmann-json3-dev
  libboost1.74-dev
  nodejs chromium
  clang clang-format libclang-rt-14-dev
  openocd
  parallel
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
