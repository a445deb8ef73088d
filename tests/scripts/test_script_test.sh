#!/usr/bin/env bash
# scripts/test.sh with cmake, ctest and the setup script stubbed: a preset
# that fails to configure and one whose tests fail do not stop the presets
# after them, the summary names each with the step that failed, and the exit
# status says whether any failed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/scripts" "$work/bin"
cp "$source_dir/scripts/test.sh" "$work/repo/scripts/"
printf '%s\n' 'echo "setup $*" >>"$STUB_LOG"' >"$work/repo/scripts/setup.sh"
# The stubs log each call; "bad" fails to configure, "broken" to build and
# "flaky" in its tests.
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $* jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}" >>"$STUB_LOG"
case "$*" in
  "--preset bad") exit 1 ;;
  "--build --preset broken") echo "broken.cpp:1: error: it does not compile"; exit 2 ;;
esac
STUB
cat >"$work/bin/ctest" <<'STUB'
#!/usr/bin/env bash
echo "ctest $* jobs=${CTEST_PARALLEL_LEVEL:-}" >>"$STUB_LOG"
[ "$*" != "--preset flaky" ]
STUB
chmod +x "$work/bin/cmake" "$work/bin/ctest"

fail() {
  echo "FAIL: $*"
  echo "--- output"; cat "$work/out"
  echo "--- calls"; cat "$STUB_LOG"
  exit 1
}
export STUB_LOG="$work/calls"

# Runs test.sh with the stubs first on PATH; its exit status in $status.
run() {
  : >"$STUB_LOG"
  status=0
  PATH="$work/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL= CTEST_PARALLEL_LEVEL= \
    bash "$work/repo/scripts/test.sh" "$@" >"$work/out" 2>&1 || status=$?
}

run good bad broken flaky last
[ "$status" -ne 0 ] || fail "a failed preset must make the exit status non-zero"
grep -qx "setup good bad broken flaky last" "$STUB_LOG" || fail "setup is given the presets"
grep -qx "ctest --preset last jobs=$(nproc)" "$STUB_LOG" || fail "the last preset is tested, with a job per core"
grep -q "^cmake --build --preset last jobs=$(nproc)$" "$STUB_LOG" || fail "the last preset is built, with a job per core"
grep -q "^ctest --preset broken" "$STUB_LOG" && fail "a preset that does not build is not tested"
grep -q "broken.cpp:1: error" "$work/out" || fail "the build's error is shown"
expected='== summary: good passed
== summary: bad FAILED (configure)
== summary: broken FAILED (build)
== summary: flaky FAILED (tests)
== summary: last passed'
[ "$(grep '^== summary:' "$work/out")" = "$expected" ] || fail "the summary names each preset and the step that failed"

run good last
[ "$status" -eq 0 ] || fail "presets that pass end with status 0"
[ "$(grep -c '^== summary: .* passed$' "$work/out")" -eq 2 ] || fail "a summary line per preset that passed"
echo "test.sh: every preset runs and is summed up"
