#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what the project's
# .clang-format makes of it; prints the files that differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not found" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
bad=()
for f in "${files[@]}"; do
  if ! "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if ((${#bad[@]})); then
  printf 'check-format: %d file(s) differ from .clang-format (%s):\n' "${#bad[@]}" "$("$format" --version)" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "Run: clang-format -i --style=file <file>" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
