#!/usr/bin/env bash
# Checks one built Windows module: a PE32 i386 DLL whose export table holds exactly the entry points of
# its contract generation by name, and which imports nothing but Windows system DLLs.
#   check-dll.sh FILE GENERATION
set -euo pipefail
file=$1
generation=$2
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
fail() { echo "$file: $*" >&2; exit 1; }

kind=$(file -b "$file")
case "$kind" in
  "PE32 executable (DLL)"*"Intel 80386"*) ;;
  *) fail "not a 32-bit i386 DLL: $kind" ;;
esac

dump=$("$objdump" -p "$file")
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
if [ "$generation" = 1 ]; then expected="main "; else expected="getModuleProperties makeModule "; fi
[ "$exports" = "$expected" ] || fail "exports '$exports', expected '$expected'"

system='^(kernel32|user32|gdi32|advapi32|msvcrt|ntdll|shell32|ole32|comdlg32|winmm)\.dll$'
while read -r dll; do
  lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
  [[ "$lower" =~ $system ]] || fail "imports $dll, which is not a Windows system DLL"
done < <(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$file: PE32 i386 DLL, exports: $exports"
