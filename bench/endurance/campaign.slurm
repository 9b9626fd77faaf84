#!/bin/bash
# The endurance campaign as a Slurm job array: each task runs one cell and leaves its result file in
# results/; the merge afterwards makes the tables. From the checkout, built (cmake --build --preset host):
#   mkdir -p results; n=$(./build/host/bench/bench_world_sweep --plan readme --list | wc -l)
#   sbatch --array=0-$((n - 1))%64 bench/endurance/campaign.slurm
#   ./build/host/bench/bench_world_sweep --plan readme --merge results/*.txt > tables.md
# A cluster whose MaxArraySize is below the number of cells takes them in parts: OFFSET=1000 sbatch
# --array=0-... adds 1000 to each task's number.
#SBATCH --job-name=linecar-endurance
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=01:00:00
#SBATCH --output=results/slurm-%A_%a.log
set -euo pipefail
cell=$((${OFFSET:-0} + SLURM_ARRAY_TASK_ID))
mkdir -p results
exec ./build/host/bench/bench_world_sweep --plan "${PLAN:-readme}" --cell "$cell" --out "results/$cell.txt"
