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
  valgrind
  ccache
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

# Unicorn 2.1.x, built once per machine from Debian 13's source package, ARM only. Debian 12's 2.0.1 sends every
# store to SRAM through its slow dirty-page path; 2.1 keeps stores on the inline fast path. The source comes
# through apt-get source (the .dsc's signature and the files' hashes checked as apt checks them), from a
# deb-src line for trixie on the mirror this machine's own apt sources name, in a private apt state so that
# the system's package lists stay as they are. Installed outside the clone, where CMake looks first
# (LINECAR_UNICORN_PREFIX); later runs and CI on this machine find it there and skip all of this.
build_unicorn() {
  local prefix="${LINECAR_UNICORN_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/linecar/unicorn-2.1}"
  if [ -f "$prefix/lib/pkgconfig/unicorn.pc" ]; then
    return 0
  fi
  # The mirror of the machine's own Debian suite, from one-line or deb822 sources.
  local codename mirror
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
  mirror="$(
    {
      cat /etc/apt/sources.list 2>/dev/null | awk -v s="$codename" '$1 == "deb" { u = ""; for (i = 2; i <= NF; i++) { if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; continue } if (u == "") { u = $i; continue } if ($i == s) { print u; exit } break } }'
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v s="$codename" 'BEGIN { RS = ""; FS = "\n" } {
          t = 0; u = ""; m = 0
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^Types:/ && $i ~ /(^|[ \t])deb([ \t]|$)/) t = 1
            if ($i ~ /^URIs:/) { split($i, a, /[ \t]+/); u = a[2] }
            if ($i ~ /^Suites:/) { n = split($i, b, /[ \t]+/); for (j = 2; j <= n; j++) if (b[j] == s) m = 1 }
          }
          if (t && m && u != "") { print u; exit }
        }' "$f"
      done
    } | head -n 1 || true
  )"
  if [ -z "$mirror" ]; then
    echo "unicorn 2.1: no apt source for $codename found; the build will use the system's unicorn"
    return 0
  fi
  local work
  work="$(mktemp -d)"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" >"$work/sources.list"
  local apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
  echo "unicorn 2.1: fetching the source of unicorn-engine (trixie) and building its ARM target into $prefix"
  local src=""
  if apt-get "${apt_private[@]}" update -qq 2>"$work/apt.log" &&
    (cd "$work" && apt-get "${apt_private[@]}" source -qq unicorn-engine) >>"$work/apt.log" 2>&1; then
    src="$(find "$work" -maxdepth 1 -type d -name 'unicorn-engine-2.1*' | head -n 1)"
  fi
  if [ -z "$src" ]; then
    echo "unicorn 2.1: no 2.1.x source from $mirror trixie ($(grep -m1 '^E:' "$work/apt.log" || echo 'not 2.1.x'));" \
      "the build will use the system's unicorn"
    rm -rf "$work"
    return 0
  fi
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=arm \
    -DUNICORN_BUILD_TESTS=OFF -DUNICORN_INSTALL=ON -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$work/configure.log"
  cmake --build "$work/build" -j"$(nproc)" >"$work/build.log"
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
}
build_unicorn
