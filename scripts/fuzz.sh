#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz: clang, ASan+UBSan) and runs
# each for a given time, a few at a time, then prints the run counts.
#   scripts/fuzz.sh [-t seconds] [-j parallel] [harness ...]
# Each harness keeps its corpus in build/fuzz/corpus/<name> (seeded from its
# fixture list and its regression inputs), its log in build/fuzz/logs and
# its failing inputs in build/fuzz/artifacts/<name>; a failing input worth
# keeping is minimised (build/fuzz/tests/fuzz/fuzz_<name> -minimize_crash=1
# -runs=10000 <input>) and copied to tests/fuzz/<name>/regress.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
parallel=6
while getopts "t:j:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-j parallel] [harness ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$root/build/fuzz" -j "$(nproc)" >/dev/null
bin=$root/build/fuzz/tests/fuzz
work=$root/build/fuzz
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for seeds in "$bin"/fuzz_*.seeds; do
    name=$(basename "$seeds" .seeds)
    harnesses+=("${name#fuzz_}")
  done
fi

run_one() {
  local name=$1 corpus=$work/corpus/$1 artifacts=$work/artifacts/$1/ log=$work/logs/$1.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # libFuzzer takes folders only: the seed files (and the regression
  # inputs) are copied into the harness's corpus under unique names.
  local index=0
  while read -r seed; do
    [[ -n $seed && -e $seed ]] || continue
    while IFS= read -r -d '' file; do
      cp -n "$file" "$corpus/seed-$index" && index=$((index + 1))
    done < <(find "$seed" -type f ! -name .gitkeep -print0 | sort -z)
  done < <(cat "$bin/fuzz_$name.seeds"; echo "$root/tests/fuzz/$name/regress")
  # One worker process that libFuzzer restarts after a failing input, so
  # that a fault found early does not end the campaign.
  "$bin/fuzz_$name" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1 || true
  # The last status line: "#<runs>: cov: ... oom/timeout/crash: a/b/c ...".
  local status runs failures
  status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$status")
  failures=$(grep -o 'oom/timeout/crash: [0-9/]*' <<<"$status" | cut -d' ' -f2)
  printf '%-22s %12s runs  oom/timeout/crash %s\n' "$name" "${runs:-?}" "${failures:-?}"
}

export -f run_one
export bin work root seconds
printf '%s\n' "${harnesses[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
