#!/usr/bin/env bash
# scripts/test's last lines: one summary per stage and one verdict, the names
# of what failed, and a non-zero exit status on any failure. cmake and ctest
# are stand-ins here that play back what the real ones print.
#
# usage: test_summary_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/sdb-test-summary.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "test_summary_test: $*" >&2; exit 1; }

mkdir "$work/bin"
cat >"$work/bin/cmake" <<'SH'
#!/usr/bin/env bash
# Configures and builds nothing; fails the build of the directory in $BREAK_BUILD.
for arg; do
  [ -n "${BREAK_BUILD:-}" ] && [ "$arg" = "$BREAK_BUILD" ] && [ "$1" = --build ] &&
    { echo "error: something does not compile"; exit 1; }
done
exit 0
SH
cat >"$work/bin/ctest" <<'SH'
#!/usr/bin/env bash
dir=$2  # --test-dir DIR
echo "Test project $dir"
if [ -n "${BREAK_TEST:-}" ] && [ "$(basename "$dir")" = "$BREAK_TEST" ]; then
  printf '    Start 1: demo.Works\n    Start 2: demo.Broken\n'
  printf '1/2 Test #1: demo.Works .......   Passed    0.01 sec\n'
  printf '2/2 Test #2: demo.Broken ......***Failed    0.01 sec\n'
  printf 'the failing test says why\n\n'
  printf '50%% tests passed, 1 tests failed out of 2\n\nTotal Test time (real) =   0.02 sec\n\n'
  printf 'The following tests FAILED:\n\t  2 - demo.Broken (Failed)\nErrors while running CTest\n'
  exit 8
fi
printf '    Start 1: demo.Works\n1/1 Test #1: demo.Works .......   Passed    0.01 sec\n\n'
printf '100%% tests passed, 0 tests failed out of 1\n\nTotal Test time (real) =   0.01 sec\n'
SH
chmod +x "$work/bin/cmake" "$work/bin/ctest"

run() {  # expected-status expected-verdict [env...]
  local want=$1 verdict=$2 rc=0
  shift 2
  env "$@" PATH="$work/bin:$PATH" SDB_SKIP_SETUP=1 SDB_TEST_OUT="$work/out" \
    bash "$src/scripts/test" >"$work/run.out" 2>&1 || rc=$?
  [ "$rc" -eq "$want" ] || { cat "$work/run.out" >&2; fail "exit status $rc, not $want"; }
  grep -qxE "$verdict" "$work/run.out" || { cat "$work/run.out" >&2; fail "no verdict line /$verdict/"; }
}

run 0 'passed: build 1/1, sanitizers 1/1, fuzz 1/1 targets, [0-9]+ s'
[ "$(tail -n 1 "$work/run.out" | cut -c1-7)" = "passed:" ] || fail "the verdict is not the last line"

run 1 'FAILED: build 1/1, sanitizers 1/2, fuzz 1/1 targets, [0-9]+ s' BREAK_TEST=build-asan
grep -qx '  failed in sanitizers: demo.Broken (Failed)' "$work/run.out" || fail "the failed test is not named"
grep -qx 'the failing test says why' "$work/run.out" || fail "the failing test's output is not shown"

# A build that breaks is named too, and the later stages still run.
run 1 'FAILED: build \(build failed\), sanitizers 1/1, fuzz 1/1 targets, [0-9]+ s' \
  BREAK_BUILD="$work/out/build"
grep -q '^  failed in build: the build (see .*/build.log)$' "$work/run.out" || fail "the broken build is not named"
grep -q 'something does not compile' "$work/run.out" || fail "the build's error is not shown"
echo "test_summary_test: verdicts as expected"
