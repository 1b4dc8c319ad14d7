#!/usr/bin/env bash
# One short, fixed fuzz run of a target, as a ctest entry.
#   smoke.sh libfuzzer|replay TARGET SEED_DIR WORK_DIR RUNS [MAX_LEN]
# libfuzzer: a fixed seed and run count from the seeds, into a fresh corpus;
# crash inputs stay in WORK_DIR.
# replay: the seeds and their fixed mutations (RUNS random words among them),
# the same inputs every run; a failing one is written to WORK_DIR.
set -euo pipefail
mode=$1 target=$2 seeds=$3 work=$4 runs=$5 max_len=${6:-}
rm -rf "$work"
mkdir -p "$work/corpus"
cd "$work"
case $mode in
  libfuzzer)
    exec "$target" -seed=1 -runs="$runs" -reload=0 -max_len="${max_len:-65536}" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" ;;
  replay)
    exec "$target" -runs="$runs" ${max_len:+-max_len="$max_len"} "$seeds" ;;
  *) echo "smoke.sh: unknown mode $mode" >&2; exit 2 ;;
esac
