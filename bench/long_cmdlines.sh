#!/bin/bash
# Whole-run timings of the process sample against two test targets (root
# only; it starts them and removes them again): each target's /proc shows a
# PID namespace of N processes; in the second, 2 x HEAVY of them have the
# longest command lines a user can give (HEAVY of 100,000 empty arguments,
# HEAVY of 2 MB of NUL bytes). farm-bench runs the two samples in turn, as
# root and through sudo, and gives the ratio pair by pair (the target: at
# most 1.2). Then one run of each prints the processes it sampled.
#     bench/long_cmdlines.sh [--processes 1000] [--heavy 20] [--runs 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run=$root/build/native/remote_run
target_sh=$root/tests/e2e/target/target.sh
sleepers_sh=$root/tests/e2e/target/pidns-sleepers.sh
processes=1000 heavy=20 runs=5
while (($#)); do
  case $1 in
    --processes) processes=$2; shift 2 ;;
    --heavy) heavy=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--processes N] [--heavy N] [--runs N]" >&2; exit 2 ;;
  esac
done
[[ -x $run ]] || { echo "build first: $run is missing" >&2; exit 1; }
command -v farm-bench >/dev/null || { echo "farm-bench is missing" >&2; exit 1; }

declare -A dir=() sleepers=() env_file=()
cleanup() {
  local t
  for t in "${!sleepers[@]}"; do kill -TERM "${sleepers[$t]}" 2>/dev/null; wait "${sleepers[$t]}" 2>/dev/null || true; done
  for t in "${!dir[@]}"; do "$target_sh" stop "${dir[$t]}" || true; done
  for t in "${!env_file[@]}"; do rm -f "${env_file[$t]}"; done
}
trap cleanup EXIT

# Starts target $1 with a namespace of $processes processes, $2 x 2 heavy.
start_target() {
  local t=$1 count=$2 file ready fifo
  file=$(mktemp)
  env_file[$t]=$file
  "$target_sh" start --password-style plain >"$file"
  dir[$t]=$(sed -n 's/^TARGET_DIR=//p' "$file")
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$sleepers_sh" "$(sed -n 's/^SSHD_PID=//p' "$file")" "$processes" "$count" >"$fifo" &
  sleepers[$t]=$!
  read -r ready <"$fifo" || true
  rm -f "$fifo"
  [[ $ready == ready ]] || { echo "no PID namespace for target $t" >&2; exit 1; }
  local plink_dir password
  plink_dir=$(sed -n 's/^PLINK_DIR=//p' "$file")
  password=$(sed -n 's/^ROOT_PASSWORD=//p' "$file")
  # Records the host key (the client then runs with -batch).
  echo y | "$plink_dir/TarvenholtPlink.exe" -no-antispoof -pw "$password" -ssh root@127.0.0.1 exit >/dev/null 2>&1 || true
}
get() { sed -n "s/^$2=//p" "${env_file[$1]}"; }

start_target plain 0
start_target heavy "$heavy"
user=$(get plain USER)
export PLAIN_DIR=$(get plain PLINK_DIR) HEAVY_DIR=$(get heavy PLINK_DIR)
for login in root "$user"; do
  key=ROOT_PASSWORD
  [[ $login == root ]] || key=USER_PASSWORD
  # The passwords go through the environment, never a command line.
  export PLAIN_PW=$(get plain "$key") HEAVY_PW=$(get heavy "$key") LOGIN=$login RUN=$run
  echo "== $login: $processes processes, $((2 * heavy)) of them with long command lines (A) against none (B)"
  farm-bench -n "$runs" --timeout 1800 \
    --vs "sh -c 'LA_BENCH_PASSWORD=\$PLAIN_PW exec \$RUN \$PLAIN_DIR \$LOGIN new'" -- \
    sh -c 'LA_BENCH_PASSWORD=$HEAVY_PW exec $RUN $HEAVY_DIR $LOGIN new'
  echo "one run each: heavy $(LA_BENCH_PASSWORD=$HEAVY_PW "$run" "$HEAVY_DIR" "$login" new 350000 </dev/null)"
  echo "              plain $(LA_BENCH_PASSWORD=$PLAIN_PW "$run" "$PLAIN_DIR" "$login" new 350000 </dev/null)"
done
