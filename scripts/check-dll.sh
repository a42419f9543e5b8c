#!/usr/bin/env bash
# Checks one built Windows module: a PE32 i386 DLL whose export table holds exactly the entry points of
# its contract generation by name, and which imports nothing but Windows system DLLs. With --stripped,
# also that it holds no symbol table and no debug information (kept in a file of its own).
#   check-dll.sh FILE GENERATION [--stripped]
set -euo pipefail
file=$1
generation=$2
stripped=${3:-}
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

if [ "$stripped" = --stripped ]; then
  sections=$("$objdump" -h "$file" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
  debug=$(printf '%s\n' "$sections" | grep '^\.debug_' | tr '\n' ' ' || true)
  [ -z "$debug" ] || fail "holds debug sections: $debug"
  printf '%s\n' "$sections" | grep -qx '\.gnu_debuglink' || fail "has no debug link to its debug information"
  symbols=$("$objdump" -t "$file" | grep -c '^\[' || true)
  [ "$symbols" = 0 ] || fail "holds a symbol table of $symbols entries"
fi
echo "$file: PE32 i386 DLL${stripped:+ (stripped)}, exports: $exports"
