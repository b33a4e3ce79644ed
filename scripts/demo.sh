#!/usr/bin/env bash
# The local demo: starts the test target (an sshd on loopback inside its own
# mount namespace), drives one collector through its initialisation and one
# collection cycle with the host tool, shows where the files went and what
# the data file holds, and stops the target. The password reaches la_host on
# its standard input: on its command line any local user could read it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/native" -j "$(nproc)" --target linuxagentless la_host >/dev/null

target_env=$("$root/tests/e2e/target/target.sh" start)
get() { sed -n "s/^$1=//p" <<<"$target_env" | head -1; }
target_dir=$(get TARGET_DIR)
trap '"$root/tests/e2e/target/target.sh" stop "$target_dir"' EXIT

demo=$(mktemp -d /tmp/linuxagentless-demo-XXXXXX)
mkdir -p "$demo/data" "$demo/tmp"
echo "demo folder: $demo"
# The client's error output is shown once the run is over, its first-contact
# prompt as a note that says whether the key is now in the client's cache.
client_errors="$demo/client-stderr.txt"
HOME=$(get CLIENT_HOME) "$root/build/native/la_host" "$root/build/native/liblinuxagentless.so" \
  agentVersion=demo-1.0 customerKey=demo systemKey=DEMO \
  "pathToLogs=$demo/logs/" "pathToData=$demo/data" "pathToDnsData=$demo/dns/" \
  "pathToCompressedDataFiles=$demo/archives/" "pathToCompressedLogFiles=$demo/logarchives/" \
  "pathToBsdtar=$(get BSDTAR_DIR)" "pathToTarvenholtPlink=$(get PLINK_DIR)/" "pathToTemp=$demo/tmp/" \
  "ipAddress=$(get ADDRESS)" userName=root passwordFromStdin=1 uuid=demo-uuid cycles=1 \
  <<<"$(get ROOT_PASSWORD)" 2>"$client_errors" || host_status=$?
if grep -qs "@$(get PORT):$(get ADDRESS) " "$(get HOST_KEY_CACHE)"; then
  host_key_note="host key recorded"
else
  host_key_note="host key NOT recorded (see the log)"
fi
"$root/scripts/host-key-note.sh" "$host_key_note" <"$client_errors" >&2
((${host_status:-0} == 0)) || exit "$host_status"

echo
echo "log file: $demo/logs/log.txt ($(wc -l <"$demo/logs/log.txt") lines)"
for f in "$demo"/data/*.xml; do
  [[ -e "$f" ]] || continue
  echo "data file: $f"
  grep -o '<[A-Z][A-Z_]*' "$f" | sort | uniq -c | sed 's/</  element /'
done
echo "archive folder: $demo/archives/ (the first archive is made 300 seconds after initialisation)"
