#!/bin/bash
# pidns-sleepers.sh SSHD_PID N [HEAVY]
# Gives the test target's mount namespace a /proc that shows exactly N
# sleeping processes: a new PID namespace whose first process mounts its
# /proc over the target's /proc and starts N - 1 sleeping processes, 2 x
# HEAVY of them (default none) with the longest command lines a user can
# give: HEAVY of 100,000 empty arguments and HEAVY of 2 MB of NUL bytes
# (python3 makes every byte of its own arguments NUL). Prints
# "ready" once all run, then stays until it gets SIGTERM, SIGINT or SIGHUP:
# then the namespace ends and the target's own /proc comes back. The
# machine's own /proc is never touched: the mount lives in the target's
# mount namespace only.
set -uo pipefail
sshd_pid=${1:-} count=${2:-} heavy=${3:-0}
[[ $sshd_pid =~ ^[0-9]+$ && $count =~ ^[0-9]+$ && $heavy =~ ^[0-9]+$ && $count -gt $((2 * heavy)) ]] ||
  { echo "usage: $0 SSHD_PID N [HEAVY]" >&2; exit 2; }
nul_code='import ctypes, time; f = open("/proc/self/stat").read().rsplit(")", 1)[1].split(); ctypes.memset(int(f[45]), 0, int(f[46]) - int(f[45])); time.sleep(1000000)'
# --kill-child: the namespace's first process, and with it every process of
# the namespace, ends when unshare ends.
# One line: its command line is then what the process script prints as is.
unshare --pid --fork --kill-child -- /bin/bash -c 'nsenter --mount=/proc/$1/ns/mnt -- mount -t proc la-pidns-proc /proc || exit 1; for ((i = 1 + 2 * $3; i < $2; i++)); do sleep 1000000 </dev/null >/dev/null 2>&1 & done; if (($3)); then e=() w=(); for ((i = 0; i < 100000; i++)); do e+=(""); done; for ((i = 0; i < 16; i++)); do w+=("$(printf "%125000s" "")"); done; for ((i = 0; i < $3; i++)); do /usr/bin/python3 -c "import time; time.sleep(1000000)" "${e[@]}" </dev/null >/dev/null 2>&1 & /usr/bin/python3 -c "$4" "${w[@]}" </dev/null >/dev/null 2>&1 & done; sleep 2; fi; echo ready; exec 1>&-; wait' la-pidns "$sshd_pid" "$count" "$heavy" "$nul_code" &
child=$!
cleanup() {
  kill -KILL "$child" 2>/dev/null
  wait "$child" 2>/dev/null
  nsenter --mount="/proc/$sshd_pid/ns/mnt" -- umount /proc 2>/dev/null
  exit 0
}
trap cleanup TERM INT HUP
wait "$child"
# The namespace could not be made: leave the target as it was.
nsenter --mount="/proc/$sshd_pid/ns/mnt" -- findmnt -n -S la-pidns-proc /proc >/dev/null 2>&1 &&
  nsenter --mount="/proc/$sshd_pid/ns/mnt" -- umount /proc
exit 1
