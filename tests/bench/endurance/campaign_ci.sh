#!/usr/bin/env bash
# The small endurance campaign (oval_limit and corners_limit x 2 firmware forms x 2 seeds x 20 laps: tracks
# where runs end early as well as late), three ways:
#   - a local pool; its laps per seed must be the lap tables of the same runs done one by one by linecar-sim
#     (same seed, operator pressing at 0.2 s and 0.5 s after each stop, same laps);
#   - each cell through GNU parallel, whose result files merged must give the pool's tables byte for byte;
#   - result files that do not fit (another commit, another image, a cell twice, a cell missing) are refused.
# Usage: campaign_ci.sh BENCH_WORLD_SWEEP LINECAR_SIM IMAGE WORKDIR
set -euo pipefail
sweep=$1 sim=$2 image=$3 work=$4
rm -rf "$work" && mkdir -p "$work/pool" "$work/parallel"
plan=(--plan ci --image "$image")
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sweep" "${plan[@]}" --jobs 2 --out "$work/pool" >"$work/pool.md" 2>/dev/null
cat "$work/pool.md"
[ "$("$sweep" "${plan[@]}" --list | wc -l)" -eq 8 ] || fail "the ci campaign is not 8 cells"

# One by one, two at a time: complete laps are the lap table's rows without '*'.
export sim image
one() {
  "$sim" --firmware "$2" --image "$image" --track "$1" --seed "$3" --laps 20 --time 3000 --go-after 0.2 \
    --restart-after 0.5 2>&1 | grep -cE '^ +[0-9]+ ' || true
}
export -f one
for track in oval_limit corners_limit; do
  for form in host image; do
    laps=$(parallel -j2 -k one "$track" "$form" ::: 1 2 | xargs)
    row=$(grep -E "^\| $track \| $form \|" "$work/pool.md" | cut -d'|' -f5 | xargs)
    [ "$row" = "$laps" ] || fail "$track $form: the campaign says '$row', linecar-sim '$laps'"
  done
done

# GNU parallel on this machine: one cell a job, then the merge.
"$sweep" "${plan[@]}" --list | parallel -j2 --sshlogin : "$sweep" "${plan[@]}" --cell {} --out "$work/parallel/{}.txt"
"$sweep" "${plan[@]}" --merge "$work"/parallel/*.txt >"$work/merged.md"
cmp "$work/pool.md" "$work/merged.md" || fail "merged result files differ from the local pool's tables"
"$sweep" "${plan[@]}" --merge "$work"/pool/*.txt | cmp - "$work/pool.md" || fail "the pool's own result files"

# Refused: another commit, another image, a cell twice, a cell missing.
sed 's/^commit .*/commit 0000000000000000000000000000000000000000/' "$work/parallel/0.txt" >"$work/other.txt"
! "$sweep" "${plan[@]}" --merge "$work/other.txt" "$work"/parallel/[1-7].txt 2>"$work/err" || fail "another commit merged"
grep -q "a result of commit 0000000000000000000000000000000000000000, this build is" "$work/err" || fail "$(cat "$work/err")"
# An image cell run by another image (cell 0 is the host form, whose image does not matter).
image_cell=$(grep -l '^form image' "$work"/parallel/*.txt | head -1)
sed 's/^image .*/image fnv1a64:0123456789abcdef/' "$image_cell" >"$work/other-image.txt"
! "$sweep" "${plan[@]}" --merge "$work/other-image.txt" $(ls "$work"/parallel/*.txt | grep -vx "$image_cell") \
  2>"$work/err" || fail "a result of another image merged"
grep -q "ran the image fnv1a64:0123456789abcdef, not fnv1a64:" "$work/err" || fail "$(cat "$work/err")"
! "$sweep" "${plan[@]}" --merge "$work"/parallel/*.txt "$work/parallel/3.txt" 2>"$work/err" || fail "a cell twice"
grep -q "cell 3 a second time" "$work/err" || fail "$(cat "$work/err")"
! "$sweep" "${plan[@]}" --merge "$work"/parallel/[0-6].txt 2>"$work/err" || fail "a cell missing"
grep -q "no result file for cell 7" "$work/err" || fail "$(cat "$work/err")"
echo "campaign: pool, one by one and GNU parallel agree"
