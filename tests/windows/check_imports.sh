#!/usr/bin/env bash
# Passes when the Windows program EXE imports exactly KERNEL32.dll and msvcrt.dll: the C++
# runtime must be linked in, so that the program runs on a bare Windows.
#   check_imports.sh EXE OBJDUMP   (OBJDUMP: the cross objdump of EXE's architecture)
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 EXE OBJDUMP" >&2
  exit 2
fi

imports=$("$2" -p "$1" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' |
          tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
expected="kernel32.dll msvcrt.dll "
if [[ $imports != "$expected" ]]; then
  echo "$1 imports: ${imports:-nothing}- expected: $expected" >&2
  exit 1
fi
echo "$1 imports: $imports"
