#!/usr/bin/env bash
# Target cycles of two sensing paths, counted from the firmware build's objects (arm-none-eabi-objdump):
# the receiver tick's work per edge (receiverTicks in the port module, plus its call) and one poll of
# i2c_wait (the loop from its backward branch's target to the branch). Each instruction gets its
# worst-case Cortex-M4 cycles: data processing and IT 1, LDR/STR (any width) 2, LDRD/STRD 3, PUSH/POP
# 1 + registers, a taken branch or a POP into pc 3 more for the pipeline refill (at least 1 more for the
# fewest cycles of a poll). Loads from peripherals
# may add bus wait states on the chip; they are not counted. Run after `cmake --build --preset firmware`.
set -euo pipefail
cd "$(dirname "$0")/.."
objects=build/firmware/firmware/CMakeFiles/linecar_fw_objects.dir/__/Sources

# Prints the instructions of the function matching $2 in object $1 with their cycles, then "total N C" and,
# when the function has a backward branch, "loop N C".
count() {
  [ -f "$1" ] || { echo "no $1: run cmake --build --preset firmware first" >&2; exit 1; }
  arm-none-eabi-objdump -d --no-show-raw-insn -C "$1" |
    awk -v fn="$2" '
      function hex(s,   i, v) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
      $0 ~ "^[0-9a-f]+ <" fn ".*>:$" { inside = 1; next }
      inside && /^$/ { inside = 0 }
      inside && /^ *[0-9a-f]+:\t/ {
        split($0, f, "\t"); op = f[2]; args = f[3]; sub(/^ */, "", f[1]); sub(/:$/, "", f[1]); address = hex(f[1])
        if (op ~ /^\.word/) next
        c = 1
        if (op ~ /^ldrd|^strd/) c = 3
        else if (op ~ /^ldr|^str/) c = 2
        else if (op ~ /^push|^pop/) { k = gsub(/,/, ",", args) + 1; c = 1 + k; if (args ~ /pc/) c += 3 }
        else if (op ~ /^(b|bl|bx|cbz|cbnz|bne|beq|bhi|bls|bcc|bcs|bge|blt|bgt|ble)(\.n|\.w)?$/) c = 4
        m = c; if (c == 4 && op !~ /^(push|pop)/) m = 2; if (op ~ /^ldr|^str/) m = 2; if (op ~ /^(push|pop)/) m = c
        n++; at[n] = address; cy[n] = c; mn[n] = m; cycles += c
        if (op ~ /^b/ && op !~ /^(bl|bx|bic)/ && args ~ /^[0-9a-f]+ </) { split(args, t, " "); to[n] = hex(t[1]) } else to[n] = -1
        printf "  %-8s %-36s %d\n", op, substr(args, 1, 36), c
        if (op ~ /^b/ && args ~ /^[0-9a-f]+ </) {
          split(args, t, " "); target = hex(t[1])
          if (target < address) { loopFrom = target; loopTo = address }
        }
      }
      END {
        if (n == 0) { print "function " fn " not found" > "/dev/stderr"; exit 1 }
        printf "total %d %d\n", n, cycles
        if (loopTo) {
          # One pass of the loop: from its head to the backward branch, taking the forward branches
          # inside it (the way that goes on polling) and leaving out what they pass over.
          for (i = 1; i <= n && at[i] < loopFrom; i++) {}
          while (i <= n && at[i] <= loopTo) {
            ln++; lc += cy[i]; lm += mn[i]
            if (to[i] > at[i] && to[i] <= loopTo) { for (j = i + 1; j <= n && at[j] < to[i]; j++) {} i = j } else i++
          }
          printf "loop %d %d %d\n", ln, lc, lm
        }
      }'
}

echo "receiverTicks (port module):"
tick=$(count "$objects/modules/port.cpp.obj" '\\(anonymous namespace\\)::receiverTicks')
echo "$tick" | grep -v '^total\|^loop'
read -r _ n c < <(echo "$tick" | grep '^total')
call=6  # BL 4, two argument moves
echo "receiver tick: $n instructions, at most $c cycles, $((c + call)) with the call, per edge"
awk -v t=$((c + call)) 'BEGIN { printf "two receiver channels at 50 Hz (200 edges/s): %d cycles/s, %.4f %% of the 48 MHz CPU\n", t * 200, t * 200 / 48e6 * 100 }'

echo
echo "i2c_wait (I2C driver):"
wait=$(count "$objects/drivers/i2c/hal_i2c.cpp.obj" 'i2c_wait')
echo "$wait" | grep -v '^total\|^loop'
read -r _ ln lc lm < <(echo "$wait" | grep '^loop')
polls=$(sed -n 's/^#define I2C_WAIT_POLLS \([0-9]*\)u$/\1/p' Sources/drivers/i2c/hal_i2c.h)
echo "one poll: $ln instructions, $lm to $lc cycles; a byte (720 cycles at 600 kHz) is seen within $((720 / lm + 1)) polls"
awk -v p="$polls" -v c="$lc" 'BEGIN { printf "a time-out after %d polls: at most %d cycles, %.0f us, %.1f %% of the 2.5 ms sampling period\n", p, p * c, p * c / 48, p * c / 120000 * 100 }'
