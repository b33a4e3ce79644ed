#!/bin/bash
# pidns-sleepers.sh SSHD_PID N
# Gives the test target's mount namespace a /proc that shows exactly N
# sleeping processes: a new PID namespace whose first process mounts its
# /proc over the target's /proc and starts N - 1 sleeping processes. Prints
# "ready" once all run, then stays until it gets SIGTERM, SIGINT or SIGHUP:
# then the namespace ends and the target's own /proc comes back. The
# machine's own /proc is never touched: the mount lives in the target's
# mount namespace only.
set -uo pipefail
sshd_pid=${1:-} count=${2:-}
[[ $sshd_pid =~ ^[0-9]+$ && $count =~ ^[0-9]+$ && $count -ge 1 ]] || { echo "usage: $0 SSHD_PID N" >&2; exit 2; }
# --kill-child: the namespace's first process, and with it every process of
# the namespace, ends when unshare ends.
# One line: its command line is then what the process script prints as is.
unshare --pid --fork --kill-child -- /bin/bash -c 'nsenter --mount=/proc/$1/ns/mnt -- mount -t proc la-pidns-proc /proc || exit 1; for ((i = 1; i < $2; i++)); do sleep 1000000 </dev/null >/dev/null 2>&1 & done; echo ready; exec 1>&-; wait' la-pidns "$sshd_pid" "$count" &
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
