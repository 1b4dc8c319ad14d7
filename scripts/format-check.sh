#!/usr/bin/env bash
# Fails when a C or C++ source is not formatted, and prints the command that
# formats it (scripts/test.sh runs this).   scripts/format-check.sh [FILE...]
exec bash "$(dirname "$0")/format.sh" --check "$@"
