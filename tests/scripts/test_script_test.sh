#!/usr/bin/env bash
# scripts/test.sh with cmake, ctest and the setup script stubbed: a preset
# that fails to configure and one whose tests fail do not stop the presets
# after them, the summary names each with the step that failed, and the exit
# status says whether any failed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/scripts" "$work/repo/fuzz/corpus" "$work/bin"
touch "$work/repo/fuzz/corpus/seed"
cp "$source_dir/scripts/test.sh" "$work/repo/scripts/"
printf '%s\n' 'echo "setup $*" >>"$STUB_LOG"' >"$work/repo/scripts/setup.sh"
# The stubs log each call; "bad" fails to configure, "broken" to build and
# "flaky" in its tests. The fuzzer they build ends with $FUZZ_STATUS; clang++
# has libFuzzer when $CLANG_STATUS is 0.
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake $* jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}" >>"$STUB_LOG"
case "$*" in
  "--preset bad") exit 1 ;;
  "--build --preset broken") echo "broken.cpp:1: error: it does not compile"; exit 2 ;;
  "--build build/fuzz --target tagserve_chunk_fuzz")
    mkdir -p build/fuzz/fuzz
    printf '%s\n' '#!/bin/sh' 'echo "fuzz $*" >>"$STUB_LOG"; exit "$FUZZ_STATUS"' >build/fuzz/fuzz/tagserve_chunk_fuzz
    chmod +x build/fuzz/fuzz/tagserve_chunk_fuzz ;;
esac
STUB
printf '%s\n' '#!/bin/sh' 'cat >/dev/null; exit "$CLANG_STATUS"' >"$work/bin/clang++"
cat >"$work/bin/ctest" <<'STUB'
#!/usr/bin/env bash
echo "ctest $* jobs=${CTEST_PARALLEL_LEVEL:-}" >>"$STUB_LOG"
[ "$*" != "--preset flaky" ]
STUB
chmod +x "$work/bin/cmake" "$work/bin/ctest" "$work/bin/clang++"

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
  PATH="$work/bin:$PATH" CMAKE_BUILD_PARALLEL_LEVEL= CTEST_PARALLEL_LEVEL= CLANG_STATUS=${CLANG_STATUS:-1} \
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
# Without names: every preset, then the fuzzing when clang has libFuzzer.
CLANG_STATUS=1 run
[ "$(grep '^== summary:' "$work/out" | tr '\n' ' ')" = "== summary: default passed == summary: asan passed \
== summary: tsan passed == summary: aarch64 passed " ] || fail "every preset, no fuzzing without libFuzzer"
CLANG_STATUS=0 FUZZ_STATUS=0 run
[ "$(grep '^== summary:' "$work/out" | tail -1)" = "== summary: fuzz passed" ] || fail "the fuzzing is summed up"
grep -q "^fuzz .*-max_total_time=60" "$STUB_LOG" || fail "the fuzzer runs"
CLANG_STATUS=0 FUZZ_STATUS=1 run
[ "$status" -ne 0 ] || fail "a failed fuzzing makes the exit status non-zero"
[ "$(grep '^== summary:' "$work/out" | tail -1)" = "== summary: fuzz FAILED (run)" ] || fail "the failed fuzzing is named"
echo "test.sh: every preset runs and is summed up"
