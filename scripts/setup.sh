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

# Unicorn 2.1.x, once per machine, outside the clone. Debian 12's 2.0.1 sends every store to SRAM through its
# slow dirty-page path; 2.1 keeps stores on the inline fast path. Everything comes from Debian 13 (trixie) on the
# mirror this machine's own apt sources name, through a private apt state (its own sources list, lists and
# cache; the system's keyring), so apt checks the Release signature and every file's hash as it always does and
# the system's package lists and installed packages stay as they are. First choice: Debian 13's source package,
# built for the ARM target only. When the mirror does not serve the source, Debian 13's binary packages
# libunicorn2t64 + libunicorn-dev (2.1.1; they need only libc6 >= 2.34) are unpacked with dpkg-deb into the
# same prefix. CMake looks there first (LINECAR_UNICORN_PREFIX) and falls back to the system's unicorn; later
# runs and CI on this machine find a working 2.1 there and skip all of this.
unicorn_prefix_ok() {
  local pc="$1/lib/pkgconfig/unicorn.pc"
  [ -f "$pc" ] && grep -q '^Version: 2\.[1-9]' "$pc" && [ -f "$1/include/unicorn/unicorn.h" ] &&
    { [ -e "$1/lib/libunicorn.so" ] || [ -e "$1/lib/libunicorn.a" ]; }
}
build_unicorn() {
  local prefix="${LINECAR_UNICORN_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/linecar/unicorn-2.1}"
  if unicorn_prefix_ok "$prefix"; then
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
  local work keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  work="$(mktemp -d)"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  printf '%s\n' "deb [signed-by=$keyring] $mirror trixie main" "deb-src [signed-by=$keyring] $mirror trixie main" \
    >"$work/sources.list"
  local apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Dir::State::Status=/dev/null"
    -o "APT::Sandbox::User=root" -o "Acquire::Retries=2" -o "Acquire::http::Timeout=30")
  # apt-get update succeeds also when every fetch failed: the lists it got tell.
  if ! apt-get "${apt_private[@]}" update -qq >"$work/apt.log" 2>&1 ||
    ! compgen -G "$work/lists/*_Packages*" >/dev/null; then
    echo "unicorn 2.1: no package lists from $mirror trixie ($(grep -m1 '^[EW]:' "$work/apt.log" || echo 'apt-get update failed'));" \
      "the build will use the system's unicorn"
    rm -rf "$work"
    return 0
  fi
  local src=""
  if (cd "$work" && apt-get "${apt_private[@]}" source -qq unicorn-engine) >>"$work/apt.log" 2>&1; then
    src="$(find "$work" -maxdepth 1 -type d -name 'unicorn-engine-2.1*' | head -n 1)"
  fi
  if [ -n "$src" ]; then
    echo "unicorn 2.1: building the ARM target of Debian 13's unicorn-engine source into $prefix"
    if cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=arm \
      -DUNICORN_BUILD_TESTS=OFF -DUNICORN_INSTALL=ON -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$work/configure.log" 2>&1 &&
      cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 &&
      cmake --install "$work/build" >/dev/null && unicorn_prefix_ok "$prefix"; then
      rm -rf "$work"
      return 0
    fi
    echo "unicorn 2.1: the source build failed; trying Debian 13's binary packages"
    rm -rf "$prefix"
  fi
  # Debian 13's built library: unpacked, not installed, so dpkg's view of the system does not change.
  [ -n "$src" ] || echo "unicorn 2.1: no 2.1.x source from $mirror trixie ($(grep -m1 '^E:' "$work/apt.log" || echo 'not 2.1.x'))"
  echo "unicorn 2.1: unpacking Debian 13's libunicorn2t64 + libunicorn-dev into $prefix"
  local multiarch
  multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
  if ! (cd "$work" && apt-get "${apt_private[@]}" download -qq libunicorn2t64 libunicorn-dev) >>"$work/apt.log" 2>&1; then
    echo "unicorn 2.1: no binary packages from $mirror trixie ($(grep '^E:' "$work/apt.log" | tail -n 1 || echo 'download failed'));" \
      "the build will use the system's unicorn"
    rm -rf "$work"
    return 0
  fi
  local deb lib="$work/root/usr/lib/$multiarch" ok=1
  for deb in "$work"/libunicorn2t64_*.deb "$work"/libunicorn-dev_*.deb; do
    dpkg-deb -x "$deb" "$work/root" || ok=0
  done
  rm -rf "$prefix"
  [ "$ok" = 1 ] && mkdir -p "$prefix/lib/pkgconfig" "$prefix/share/doc" &&
    cp -a "$work/root/usr/include" "$prefix/" && cp -a "$lib"/libunicorn.so* "$prefix/lib/" &&
    cp -a "$work/root/usr/share/doc/libunicorn2t64" "$prefix/share/doc/" &&
    sed -e "s|^libdir=.*|libdir=$prefix/lib|" -e "s|^includedir=.*|includedir=$prefix/include|" \
      "$lib/pkgconfig/unicorn.pc" >"$prefix/lib/pkgconfig/unicorn.pc" || true
  rm -rf "$work"
  if ! unicorn_prefix_ok "$prefix"; then
    echo "unicorn 2.1: the unpacked packages did not give a usable 2.1; the build will use the system's unicorn"
    rm -rf "$prefix"
  fi
}
build_unicorn
