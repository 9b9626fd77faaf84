#!/usr/bin/env bash
# gdb-multiarch in batch mode against a program serving GDB on the real image (linecar-sim --firmware image
# --gdb 0 on a track, so that the wheel encoder runs), as a developer uses a probe on the board. Two sessions:
# 1. attach; the memory map; break at calcSteer3, print segment and left; the timer, SIM and PIT registers
#    through the image's debug information and as words; watch odometryL, step, continue to the watchpoint
#    (it stops in the handler that stored the value); four watchpoints and a fifth that the core's four
#    comparators refuse; monitor reset, back at the reset vector; detach. The run after the reset records
#    the same telemetry as a fresh run without a debugger.
# 2. load a second image into the flash, reset, and stop in the second image's own main.
# Prints the transcripts and checks their key lines.
#   gdb_session.sh <gdb-multiarch> <linecar_fw> <second image> <program> <its arguments, --gdb 0 among them>
set -euo pipefail
gdb=$1
image=$2
second=$3
shift 3
work=$(mktemp -d)
emu_pid=
trap 'if [ -n "$emu_pid" ]; then kill "$emu_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail=0

# serve NAME ARGS...: starts the program in the background and sets $port to the port it serves on.
serve() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  emu_pid=$!
  port=
  for _ in $(seq 100); do
    # Port 0: the server takes a free port and says which, so parallel tests never meet.
    port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/$name.err" | cut -d: -f2 || true)
    [ -n "$port" ] && return
    sleep 0.1
  done
  echo "$1 never listened:"
  cat "$work/$name.err"
  exit 1
}

# finish NAME: waits for the program to end and prints its output; sets $status.
finish() {
  status=0
  timeout 60 tail --pid="$emu_pid" -f /dev/null || status=1
  wait "$emu_pid" || status=$?
  emu_pid=
  echo "---- $1: the program (exit status $status)"
  cat "$work/$1.out"
}

# expect NAME REGEX: the transcript of session NAME has a line that matches.
expect() {
  if ! grep -Eq "$2" "$work/$1.transcript"; then
    echo "missing from the $1 transcript: $2"
    fail=1
  fi
}

# gdb's default 2 s for a reply is short for a loaded machine.
prologue="set pagination off
set confirm off
set remotetimeout 30"

# ---- session 1 ----------------------------------------------------------------------------------------------
serve first "$@" --record "$work/after-reset.rec"
cat >"$work/first.gdb" <<GDB
$prologue
target remote :$port
info mem
break calcSteer3
continue
print segment
print left
print/x *FTM0
print/x FTM0->CONTROLS[1].CnSC
x/8wx 0x40038000
print/x *SIM
print/x PIT->CHANNEL[2].LDVAL
monitor help
watch odometryL
step
delete 1
continue
bt 1
delete
watch odometryL
watch odometryR
watch segment
watch stat
watch logSteer
continue
GDB
# The fifth watchpoint's refusal ends the first command file; the second goes on.
cat >"$work/reset.gdb" <<GDB
delete
monitor reset
maintenance flush register-cache
info registers pc
print/x \$pc == *(unsigned int *)4 - 1
detach
GDB
timeout 120 "$gdb" -batch -nx -x "$work/first.gdb" -x "$work/reset.gdb" "$image" >"$work/first.transcript" 2>&1 ||
  true
echo "---- session 1: gdb transcript"
cat "$work/first.transcript"
finish first
[ "$status" -eq 0 ] || { echo "the first session's program exited with $status"; cat "$work/first.err"; fail=1; }

expect first "^0 +y[[:space:]]+0x00000000 0x00020000 flash blocksize 0x400"
expect first "^1 +y[[:space:]]+0x1fffe000 0x20002000 rw"
expect first "^2 +y[[:space:]]+0x40000000 0x40100000 rw"
expect first '^Breakpoint 1 at 0x[0-9a-f]+: file .*cam_steer\.cpp'
expect first '^Breakpoint 1, calcSteer3 \(\) at .*cam_steer\.cpp:[0-9]+'
expect first "^\\\$1 = [0-9]+ '"
expect first '^\$2 = \{-?[0-9]+(, -?[0-9]+)*\}'
# Every register of FTM0, those the model leaves out at their reset value (STATUS 0, MODE's WPDIS).
expect first '^\$3 = \{SC = 0x[0-9a-f]+, CNT = 0x[0-9a-f]+, MOD = 0x[0-9a-f]+, CONTROLS = .*STATUS = 0x0, MODE = 0x4,.*PWMLOAD = 0x[0-9a-f]+\}'
expect first '^\$4 = 0x28$'
expect first '^0x40038010:	0x[0-9a-f]{8}	0x00000028	0x[0-9a-f]{8}	0x00000028$'
expect first '^\$5 = \{SOPT1 = 0x[0-9a-f]+, .*SCGC6 = 0x[0-9a-f]+, .*UIDL = 0x[0-9a-f]+\}'
expect first '^\$6 = 0x[0-9a-f]+'
expect first '^reset +restart from the reset vector'
expect first '^Hardware watchpoint 2: odometryL'
expect first '^Old value = [0-9]+'
expect first '^New value = [0-9]+'
# The watchpoint stops right after the store, in the handler that made it.
expect first '^#0 +(0x[0-9a-f]+ in )?PORTC_IRQHandler \(\) at .*port\.cpp:[0-9]+'
expect first '^Hardware watchpoint 7: logSteer'
expect first '^Could not insert hardware watchpoint'
expect first '^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler'
expect first '^\$7 = 0x1$'
expect first '^\[Inferior 1 \(Remote target\) detached\]'
if grep -Eq 'Remote connection closed|Cannot access memory at address 0x4003|No symbol|Timed out' \
  "$work/first.transcript"; then
  echo "the first transcript has an error"
  fail=1
fi

# The run after the reset is a run from power-on: the same telemetry, byte for byte, as a fresh one.
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --gdb ]; then
    shift 2
    continue
  fi
  args+=("$1")
  shift
done
"${args[@]}" --record "$work/fresh.rec" >"$work/fresh.out" 2>&1 || { cat "$work/fresh.out"; fail=1; }
if ! cmp -s "$work/after-reset.rec" "$work/fresh.rec"; then
  echo "the telemetry after the reset differs from a fresh run's:"
  ls -l "$work/after-reset.rec" "$work/fresh.rec"
  fail=1
fi
frames() { grep -o '[0-9]* frames,' "$1" | head -1; }
if [ "$(frames "$work/first.out")" != "$(frames "$work/fresh.out")" ] || [ -z "$(frames "$work/fresh.out")" ]; then
  echo "frames after the reset: $(frames "$work/first.out"); in a fresh run: $(frames "$work/fresh.out")"
  fail=1
fi

# ---- session 2 ----------------------------------------------------------------------------------------------
serve second "${args[@]}" --gdb 0
cat >"$work/second.gdb" <<GDB
$prologue
target remote :$port
file $second
load
monitor reset
maintenance flush register-cache
break main
continue
print/x data_word
kill
GDB
timeout 120 "$gdb" -batch -nx -x "$work/second.gdb" "$image" >"$work/second.transcript" 2>&1 || true
echo "---- session 2: gdb transcript"
cat "$work/second.transcript"
finish second

expect second '^Loading section \.text, size 0x[0-9a-f]+ lma 0x0'
expect second '^Start address 0x[0-9a-f]+, load size [0-9]+'
expect second '^Breakpoint 1, main \(\) at .*test_image\.c:[0-9]+'
expect second '^\$1 = 0x12345678$'
if grep -Eq 'Remote connection closed|Error|error|Timed out' "$work/second.transcript"; then
  echo "the second transcript has an error"
  fail=1
fi
grep -q 'the debugger ended the run' "$work/second.err" || { echo "the kill did not end the run"; fail=1; }
exit $fail
