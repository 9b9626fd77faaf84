#!/usr/bin/env bash
# The emulator on the unicorn it is built with (2.1, outside the system) and on the system's (Debian 12's
# 2.0.1, put first by LD_LIBRARY_PATH, which the dynamic loader searches before a program's RUNPATH): the
# same telemetry with the same times and the same poses for 10 s of the race course, and the same figures
# (instructions, cycles, handlers, functions, stack) for 10 s over dark lines.
# Usage: unicorn_versions.sh SYSTEM_LIB_DIR LINECAR_SIM LINECAR_EMU IMAGE WORKDIR
set -euo pipefail
system=$1 sim=$2 emu=$3 image=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

run() {  # run NAME [ENV...]: both programs, in $work/NAME (the same file names, which the summaries name)
  local name=$1
  shift
  mkdir -p "$work/$name"
  (cd "$work/$name" && env "$@" "$sim" --firmware image --image "$image" --track race --time 10 --go-after 0.2 \
    --record run.bin --poses run.csv >sim.txt && env "$@" "$emu" "$image" -t 10000 --dark-line 20 \
    --dark-line 64 >emu.txt)
}
run built
run system LD_LIBRARY_PATH="$system"

version() { sed -n 's/^linecar-sim: .* (unicorn \([0-9.]*\)) on .*/\1/p' "$work/$1/sim.txt"; }
built=$(version built) sys=$(version system)
echo "built with unicorn $built, the system's $sys"
[[ $built == 2.1.* ]] || fail "the build runs unicorn '$built', not its 2.1"
[[ -n $sys && $sys != "$built" ]] || fail "LD_LIBRARY_PATH=$system did not bring the system's unicorn ('$sys')"

for f in run.bin run.bin.times run.csv; do
  cmp "$work/built/$f" "$work/system/$f" || fail "the two unicorns give different $f files"
done
# Every line of the summaries and figures but wall time and speed, and the versions themselves.
same() { grep -vE 'wall time|emulator speed' "$1" | sed 's/ (unicorn [0-9.]*)//'; }
for p in sim emu; do
  diff <(same "$work/built/$p.txt") <(same "$work/system/$p.txt") || fail "the $p figures differ"
done
echo "unicorn $built and $sys: same telemetry, times, poses and figures"
