#!/usr/bin/env bash
# Every check of the project: formatting, the target image, the host tests, and the host tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Each stage prints its wall and CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Compiles go through ccache when it is installed, with its cache outside the checkout, so that a fresh clone
# on the same machine compiles only what changed. Paths are taken relative to the checkout, so clones in
# other folders hit the same entries (whose debug information then names the folder that compiled them).
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  # The test programs share a precompiled GoogleTest header; ccache caches such compiles only when told that
  # the header's time macros and defines do not vary.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  ccache --zero-stats >/dev/null
fi
jobs=$(nproc)

# stage NAME COMMAND...: runs COMMAND and prints how long it took.
stage() {
  local name=$1
  shift
  echo "== $name"
  local TIMEFORMAT="-- $name: %1R s wall, %1U s user + %1S s system CPU"
  time "$@"
}

formatting() { git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; }
configure_and_build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1"; }

stage "set-up" bash scripts/setup.sh
stage "formatting" formatting
stage "target build" configure_and_build firmware
# The host builds check the image of the firmware tree above (the presets point them at it): no second build.
stage "host build" configure_and_build host
stage "host tests" ctest --preset host -j "$jobs"
stage "host build under ASan and UBSan" configure_and_build host-asan
stage "host tests under ASan and UBSan" ctest --preset host-asan -j "$jobs"
if command -v ccache >/dev/null; then
  ccache --show-stats | grep -Ei 'hits|misses|cache size' || true
fi
