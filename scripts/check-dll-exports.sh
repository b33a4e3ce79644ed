#!/usr/bin/env bash
# Checks that the DLL exports exactly the seven names at ordinals 1 to 7 in
# alphabetical order, and imports nothing but system DLLs.
set -euo pipefail
dll=$1
dump=$(x86_64-w64-mingw32-objdump -p "$dll")

expected="1 CreateLinuxAgentless
2 DisposeLinuxAgentless
3 LinuxAgentlessCollect
4 LinuxAgentlessInitialization
5 LinuxAgentlessSetParamIfChanged
6 LinuxAgentlessSetStopFlag
7 LinuxAgentlessTest"

base=$(sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' <<<"$dump")
actual=$(awk -v base="$base" '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/ {gsub(/[\[\]]/, ""); print $1 + base, $2; next} on {exit}' <<<"$dump")
if [[ "$actual" != "$expected" ]]; then
  echo "unexpected export table of $dll:" >&2
  echo "$actual" >&2
  exit 1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
for name in $imports; do
  case "$name" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ws2_32.dll | shell32.dll | ole32.dll) ;;
    api-ms-win-*) ;;
    *) echo "$dll imports a non-system DLL: $name" >&2; exit 1 ;;
  esac
done
echo "exports of $dll: 7 names at ordinals 1-7; imports: $(echo $imports)"
