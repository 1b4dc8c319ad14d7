#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format (.clang-format at the top
# and in engine/ and the folders that belong to it).
#   scripts/format.sh [FILE...]          formats the files given, or every source
#   scripts/format.sh --check [FILE...]  changes nothing; fails on a file that
#                                        would change, and names it
# CLANG_FORMAT chooses the program; the style is kept with clang-format 14.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "format: $tool not found (scripts/setup.sh installs it)" >&2
  exit 2
fi
major=$("$tool" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=()
  while IFS= read -r -d '' f; do [ -f "$f" ] && files+=("$f"); done < <(sources)
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$tool" -i
  exit 0
fi

unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
  '"$0" "$1" | cmp -s - "$1" || echo "$1"' "$tool" | sort)
if [ -n "$unformatted" ]; then
  echo "format: these files are not formatted:" >&2
  echo "$unformatted" | sed 's/^/  /' >&2
  if [ "$(echo "$unformatted" | wc -l)" -le 8 ]; then
    echo "fix them with:  bash scripts/format.sh $(echo "$unformatted" | tr '\n' ' ')" >&2
  else
    echo "fix them with:  bash scripts/format.sh" >&2
  fi
  [ "$major" = 14 ] || echo "(this is clang-format $major; the style is kept with clang-format 14)" >&2
  exit 1
fi
