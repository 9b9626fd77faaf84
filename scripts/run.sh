#!/usr/bin/env bash
# The main job: builds the firmware for the MK20D5 and prints its sizes, then runs the car on the host
# against the chip model and prints what its camera frames gave.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset firmware >/dev/null
cmake --build --preset firmware
cmake --build --preset firmware --target fw_object_sizes fw_size

cmake --preset host >/dev/null
cmake --build --preset host --target linecar-sim
./build/host/tools/sim/linecar-sim --frames "${FRAMES:-3}"
