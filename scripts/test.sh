#!/usr/bin/env bash
# The test command: installs what is missing, checks that every source file
# is formatted, builds both artefacts, checks the DLL's export table and runs
# every test but those labelled slow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh"
ctest --test-dir "$root/build/native" -LE slow --output-on-failure -j "$(nproc)" --timeout 900

# Many collectors on many threads under ThreadSanitizer: any report fails.
(cd "$root" && cmake --preset tsan >/dev/null)
cmake --build "$root/build/tsan" --target many_collectors_tests -j "$(nproc)"
ctest --test-dir "$root/build/tsan" -L tsan --output-on-failure --timeout 900
