#!/usr/bin/env bash
# The receiver tick's CPU cost on the target: counts the instructions of the tick function in the firmware
# build's port module (arm-none-eabi-objdump) and adds their worst-case Cortex-M4 cycles (data processing
# and IT 1, LDR and STR 2, LDRD/STRD 3, PUSH/POP 1 + registers, a branch or a POP into pc 3 more for the
# pipeline refill), plus the call (BL 4 cycles, two argument moves). Run after the firmware preset build.
set -euo pipefail
cd "$(dirname "$0")/.."
object=build/firmware/firmware/CMakeFiles/linecar_fw_objects.dir/__/Sources/modules/port.cpp.obj
[ -f "$object" ] || { echo "no $object: run cmake --build --preset firmware first" >&2; exit 1; }
arm-none-eabi-objdump -d --no-show-raw-insn -C "$object" |
  awk '
    /^[0-9a-f]+ <.*receiverTicks.*>:$/ { inside = 1; next }
    inside && /^$/ { inside = 0 }
    inside && /^ *[0-9a-f]+:\t/ {
      split($0, f, "\t"); op = f[2]; args = f[3]
      if (op ~ /^\.word/) next
      n++; c = 1
      if (op ~ /^ldrd|^strd/) c = 3
      else if (op ~ /^ldr|^str/) c = 2
      else if (op ~ /^push|^pop/) { k = gsub(/,/, ",", args) + 1; c = 1 + k; if (args ~ /pc/) c += 3 }
      else if (op ~ /^(b|bl|bx|cbz|cbnz)(\.n|\.w)?$/) c = 4
      cycles += c
      printf "  %-8s %-28s %d\n", op, args, c
    }
    END {
      if (n == 0) { print "receiverTicks not found" > "/dev/stderr"; exit 1 }
      call = 4 + 2
      total = cycles + call
      printf "receiver tick: %d instructions, at most %d cycles, %d with the call: per edge\n", n, cycles, total
      printf "two channels at 50 Hz, 200 edges/s: %d cycles/s, %.4f %% of the 48 MHz CPU\n", total * 200, total * 200 / 48e6 * 100
    }'
