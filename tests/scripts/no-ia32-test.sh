#!/usr/bin/env bash
# The scripts on a host that cannot run 32-bit x86 programs, with setup's
# check made to answer "no" (KESTRAV_SIMULATE_NO_IA32=1):
# - test.sh runs what needs no Wine, reports every Wine test as skipped and
#   none as passed, and exits 0 only when what ran passed;
# - demo.sh stops with the same message and a non-zero code.
#   no-ia32-test.sh BUILD_DIR      (a tree test.sh has built)
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
# The real answer is put back for whatever runs next.
if [ -f "$build/host-ia32" ]; then
  cp "$build/host-ia32" "$work/state"
  trap 'cp "$work/state" "$build/host-ia32"; rm -rf "$work"' EXIT
else
  trap 'rm -f "$build/host-ia32"; rm -rf "$work"' EXIT
fi
export KESTRAV_SIMULATE_NO_IA32=1

fail=0
check() { # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; fail=1; fi
}
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
message="This host cannot run 32-bit x86 programs"

mapfile -t wine_tests < <(cd "$build" && ctest -N -L wine | sed -n 's/^ *Test *#[0-9]*: *//p' | grep -v '^harness_')

echo "no-ia32: test.sh"
rc=0
timeout 600 bash "$here/scripts/test.sh" "$build" >"$work/test.log" 2>&1 || rc=$?
check "exit code 0 (was $rc)" test "$rc" = 0
check "setup says why" has "$work/test.log" "setup: $message"
check "the summary repeats it" has "$work/test.log" "test: $message"
check "the binary check ran and passed" grep -qE 'Test +#[0-9]+: binaries .*Passed' "$work/test.log"
check "the native check ran and passed" grep -q '^native-check: ' "$work/test.log"
check "no Wine environment was started" lacks "$work/test.log" "harness ready"
check "every Wine test is counted as skipped" has "$work/test.log" "SKIPPED, not run: ${#wine_tests[@]} Wine tests"
for t in "${wine_tests[@]}"; do
  check "$t is named as skipped" grep -qE "SKIPPED, not run: .*[( ]$t[) ]" "$work/test.log"
  check "$t is not reported as passed" bash -c "! grep -qE 'Test +#[0-9]+: $t .*Passed' '$work/test.log'"
done

echo "no-ia32: test.sh when a test that runs without Wine fails"
mkdir -p "$work/stub"
real_ctest=$(command -v ctest)
cat >"$work/stub/ctest" <<STUB
#!/usr/bin/env bash
case " \$* " in *" -LE "*) echo "stub: the binary check fails"; exit 8 ;; esac
exec "$real_ctest" "\$@"
STUB
chmod +x "$work/stub/ctest"
rc=0
PATH="$work/stub:$PATH" timeout 600 bash "$here/scripts/test.sh" "$build" >"$work/fail.log" 2>&1 || rc=$?
check "non-zero exit code" test "$rc" != 0
check "the failure is reported" has "$work/fail.log" "test: FAILED"
check "the Wine tests are still only skipped" has "$work/fail.log" "SKIPPED, not run: ${#wine_tests[@]} Wine tests"

echo "no-ia32: demo.sh"
rc=0
timeout 300 bash "$here/scripts/demo.sh" "$build" >"$work/demo.log" 2>&1 || rc=$?
check "non-zero exit code (was $rc)" test "$rc" != 0
check "the message" has "$work/demo.log" "demo: $message"
check "it stops before the game" lacks "$work/demo.log" "demo: running"

if [ $fail != 0 ]; then
  for f in test fail demo; do echo "--- $f.log (tail)"; tail -30 "$work/$f.log"; done
  echo "no-ia32: FAILED"
  exit 1
fi
echo "no-ia32: passed"
