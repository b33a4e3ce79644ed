#!/usr/bin/env bash
# The test command: installs what is missing, checks that every source file
# is formatted, builds both artefacts, checks the DLL's export table and runs
# every test but those labelled slow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh"
# A failure of one suite does not hide the other's result: both run, and
# the command fails with both verdicts.
native=0
ctest --test-dir "$root/build/native" -LE slow --output-on-failure -j "$(nproc)" --timeout 900 || native=$?

# Many collectors on many threads under ThreadSanitizer: any report fails.
tsan=0
{
  (cd "$root" && cmake --preset tsan >/dev/null) &&
    cmake --build "$root/build/tsan" --target many_collectors_tests -j "$(nproc)" &&
    ctest --test-dir "$root/build/tsan" -L tsan --output-on-failure --timeout 900
} || tsan=$?

verdict() { (($1 == 0)) && echo passed || echo "FAILED (status $1)"; }
echo "native tests: $(verdict "$native")"
echo "ThreadSanitizer tests: $(verdict "$tsan")"
((native == 0 && tsan == 0))
