#!/usr/bin/env bash
# Checks the shipped binaries: each is an i686 PE file, and KIV.dll exports
# every name of its .def file undecorated.
#   check-binaries.sh BIN_DIR DEF_FILE
set -u
bin=$1; def=$2
objdump=i686-w64-mingw32-objdump
fail=0
for f in kestrav.exe dll/KIV.dll KIV.dll kestrav_chs.dll launcher.exe; do
  if [ ! -f "$bin/$f" ]; then echo "missing: $f"; fail=1; continue; fi
  if ! $objdump -f "$bin/$f" | grep -q 'file format pei-i386'; then
    echo "not an i686 PE file: $f"; fail=1
  fi
done
# Names exported by the DLL, from its export table.
exports=$($objdump -p "$bin/KIV.dll" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}' | sort -u)
wanted=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk '{print $1}' | grep -v '^;' | grep -v '^$' | sort -u)
missing=$(comm -23 <(echo "$wanted") <(echo "$exports"))
decorated=$(echo "$exports" | grep -E '^_|@[0-9]+$' || true)
n=$(echo "$wanted" | wc -l)
if [ -n "$missing" ]; then echo "KIV.dll lacks exports:"; echo "$missing"; fail=1; fi
if [ -n "$decorated" ]; then echo "KIV.dll has decorated exports:"; echo "$decorated"; fail=1; fi
if [ $fail = 0 ]; then echo "binaries ok: $n undecorated KIV.dll exports"; fi
exit $fail
