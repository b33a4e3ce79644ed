#!/bin/bash
# Whole-run timings against the test target (root only; it starts its own
# target and removes it again):
#  1. one trivial command through the library's run path (build/native/
#     remote_run trivial) beside the bare client with the same options,
#     and the bare client with the library's wrapped text, PAIRS
#     alternating triples, median and range of each and of the ratios;
#     then the same for the longest command a cycle runs every five minutes
#     (remote_run longest: ss in a namespace through sudo), whose wrapped
#     text must still go in the client's first write;
#  2. the process sample in a PID namespace with exactly N processes, for
#     each N of COUNTS, as root and through sudo, the first script (read
#     back as at most 40000 lines, as it was) beside today's (at most
#     350000 lines): seconds, processes sampled, fraction of N, time-out.
#     bench/remote_runs.sh [--pairs 20] [--counts "200 1000 3000 10000"] [--farm RUNS]
#                          [--forms "old new"] [--load BUSY]
#  With --farm, part 1 is timed by farm-bench instead (RUNS alternating
#  pairs, whole processes, the ratio of medians per pair). --forms names
#  the scripts of part 2 (remote_run's modes: old, new, per-process, the
#  form where the fast one cannot run, and per-section, the form of one
#  program per section it falls back to); --load starts BUSY busy loops for
#  the time of part 2, to see the watchdog of a loaded machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
run=$root/build/native/remote_run
target_sh=$root/tests/e2e/target/target.sh
sleepers_sh=$root/tests/e2e/target/pidns-sleepers.sh
pairs=20 counts="200 1000 3000 10000" farm="" forms="old new" load=0
while (($#)); do
  case $1 in
    --farm) farm=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    --counts) counts=$2; shift 2 ;;
    --forms) forms=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    *) echo "usage: $0 [--pairs N] [--counts \"N ...\"] [--farm RUNS] [--forms \"MODE ...\"] [--load BUSY]" >&2; exit 2 ;;
  esac
done
[[ -x $run ]] || { echo "build first: $run is missing" >&2; exit 1; }

env_file=$(mktemp)
sleepers="" busy=()
cleanup() {
  [[ -n $sleepers ]] && { kill -TERM "$sleepers" 2>/dev/null; wait "$sleepers" 2>/dev/null || true; }
  ((${#busy[@]})) && { kill -KILL "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null || true; }
  [[ -n ${TARGET_DIR:-} ]] && "$target_sh" stop "$TARGET_DIR" || true
  rm -f "$env_file"
}
trap cleanup EXIT
# farm-bench splits its baseline command as a shell does: a plain password.
"$target_sh" start ${farm:+--password-style plain} >"$env_file"
get() { sed -n "s/^$1=//p" "$env_file"; }
TARGET_DIR=$(get TARGET_DIR)
plink_dir=$(get PLINK_DIR)
sshd_pid=$(get SSHD_PID)
declare -A password=([root]="$(get ROOT_PASSWORD)" [$(get USER)]="$(get USER_PASSWORD)")
user=$(get USER)
client=$plink_dir/TarvenholtPlink.exe
# The longest command of a cycle enters the target sshd's namespace, its pid
# written seven digits wide as the widest pid is.
longest_pid=$(printf '%07d' "$sshd_pid")
export LA_BENCH_PID=$longest_pid
# Records the host key (the client then runs with -batch).
echo y | "$client" -no-antispoof -pw "${password[root]}" -ssh root@127.0.0.1 exit >/dev/null 2>&1 || true

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# median, min and max of the numbers on stdin
stats() { sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "median %s  range %s-%s", m, v[1], v[NR] }'; }

if [[ -n $farm ]]; then
  echo "== one trivial command: the library's run path (A) against the bare client (B), farm-bench"
  # The password is plain letters and digits here (see the target's start).
  LA_BENCH_PASSWORD=${password[root]} farm-bench -n "$farm" --warmup 2 --timeout 600 \
    --vs "$client -no-antispoof -pw ${password[root]} -ssh root@127.0.0.1 'echo hi'" -- "$run" "$plink_dir" root trivial
  echo "== the longest command of a cycle: the library's run path (A) against the bare client (B), farm-bench"
  LA_BENCH_PASSWORD=${password[root]} farm-bench -n "$farm" --warmup 2 --timeout 600 \
    --vs "$client -no-antispoof -pw ${password[root]} -ssh root@127.0.0.1 'sudo /usr/bin/nsenter -t $longest_pid -n /usr/bin/ss -atnp '" \
    -- "$run" "$plink_dir" root longest
  pairs=0
fi
# Alternating triples of the bare client with command $1, the bare client
# with the library's wrapped text of mode $2, and the library's run path in
# mode $2; the library run must have read at least $3 lines. The first
# ratio is the wrapper's own cost; the second also holds the run path's
# child processes, its files and its fixed 15 ms pause after every run.
compare() {
  local bare=() wrapped=() lib=() wratio=() ratio=() i t0 t1 t2 t3 said ran text
  text=$(LA_BENCH_PRINT_WRAPPED=1 LA_BENCH_PASSWORD=- "$run" "$plink_dir" root "$2")
  for ((i = 0; i < pairs + 1; i++)); do
    t0=$(now_ms)
    said=$("$client" -no-antispoof -pw "${password[root]}" -ssh root@127.0.0.1 "$1" </dev/null 2>/dev/null) || true
    t1=$(now_ms)
    "$client" -no-antispoof -pw "${password[root]}" -ssh root@127.0.0.1 "$text" </dev/null >/dev/null 2>&1 || true
    t2=$(now_ms)
    ran=$(LA_BENCH_PASSWORD=${password[root]} "$run" "$plink_dir" root "$2" </dev/null)
    t3=$(now_ms)
    [[ $2 != trivial || ($said == hi && $ran == *" lines=1 "*) ]] ||
      { echo "a trivial run failed: '$said' / '$ran'" >&2; exit 1; }
    [[ -n $said && $(sed 's/.* lines=\([0-9]*\) .*/\1/' <<<"$ran") -ge $3 ]] ||
      { echo "a $2 run failed: '${said:0:80}' / '$ran'" >&2; exit 1; }
    ((i == 0)) && continue # warm-up
    bare+=($((t1 - t0))) wrapped+=($((t2 - t1))) lib+=($((t3 - t2)))
    wratio+=($(awk -v a=$((t2 - t1)) -v b=$((t1 - t0)) 'BEGIN { printf "%.3f", a / b }'))
    ratio+=($(awk -v a=$((t3 - t2)) -v b=$((t1 - t0)) 'BEGIN { printf "%.3f", a / b }'))
  done
  echo "wrapped text: ${#text} bytes"
  echo "bare client:                $(printf '%s\n' "${bare[@]}" | stats)"
  echo "bare client, wrapped text:  $(printf '%s\n' "${wrapped[@]}" | stats)"
  echo "library run path:           $(printf '%s\n' "${lib[@]}" | stats)"
  echo "ratio wrapped/bare:         $(printf '%s\n' "${wratio[@]}" | stats)"
  echo "ratio run path/bare:        $(printf '%s\n' "${ratio[@]}" | stats)"
}
if ((pairs > 0)); then
  echo "== one trivial command, $pairs alternating pairs (ms)"
  compare "echo hi" trivial 1
  echo "== the longest command of a cycle, $pairs alternating pairs (ms)"
  compare "sudo /usr/bin/nsenter -t $longest_pid -n /usr/bin/ss -atnp " longest 1
fi

for ((i = 0; i < load; i++)); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
echo "== process sample in a PID namespace of N processes (load average now: $(cut -d' ' -f1 /proc/loadavg), $load busy loops)"
printf '%-6s %-7s %-11s %9s %8s %9s %s\n' N login form seconds sampled fraction timed_out
for n in $counts; do
  coproc SLEEPERS { exec "$sleepers_sh" "$sshd_pid" "$n"; }
  sleepers=$SLEEPERS_PID
  read -r ready <&"${SLEEPERS[0]}" || true
  [[ $ready == ready ]] || { echo "no PID namespace of $n processes" >&2; exit 1; }
  for login in root "$user"; do
    for form in $forms; do
      limit=350000
      [[ $form == old ]] && limit=40000
      out=$(LA_BENCH_PASSWORD=${password[$login]} "$run" "$plink_dir" "$login" "$form" "$limit" </dev/null)
      seconds=$(sed 's/.*seconds=\([^ ]*\).*/\1/' <<<"$out")
      blocks=$(sed 's/.*blocks=\([^ ]*\).*/\1/' <<<"$out")
      timed=$(sed 's/.*timed_out=\([^ ]*\).*/\1/' <<<"$out")
      printf '%-6s %-7s %-11s %9s %8s %9s %s\n' "$n" "$login" "$form" "$seconds" "$blocks" \
        "$(awk -v b="$blocks" -v n="$n" 'BEGIN { printf "%.3f", b / n }')" "$timed"
    done
  done
  kill -TERM "$sleepers"
  wait "$sleepers" 2>/dev/null || true
  sleepers=""
done
