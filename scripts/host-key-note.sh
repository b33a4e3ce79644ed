#!/usr/bin/env bash
# Copies the SSH client's error output from standard input to standard
# output with each first-contact host-key prompt (from "The host key is not
# cached" to the "Store key in cache?" question, which ends without a line
# end) replaced by one line: the note given as the argument.
set -euo pipefail
note=${1:?usage: host-key-note.sh NOTE}
NOTE=$note awk '
  /^The host key is not cached for this server:/ { skipping = 1; next }
  skipping {
    at = index($0, "Store key in cache? ")
    if (at == 0) next
    skipping = 0
    print ENVIRON["NOTE"]
    rest = substr($0, at)
    sub(/^Store key in cache\? \([^)]*\) ?/, "", rest)
    if (rest != "") print rest
    next
  }
  { print }
  END { if (skipping) print ENVIRON["NOTE"] }
'
