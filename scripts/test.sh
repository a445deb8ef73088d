#!/usr/bin/env bash
# Sets up, builds and runs every test: the default build, then AddressSanitizer
# and ThreadSanitizer builds of the same tests, then the aarch64 cross build
# with its tests under qemu-user. A preset that fails does not stop the others:
# each is built and tested, a summary names those that failed, and the exit
# status is non-zero when any did.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

presets=(default asan tsan aarch64)
[ $# -gt 0 ] && presets=("$@")

bash scripts/setup.sh "${presets[@]}" || exit

# As many build and test jobs as the machine has cores, unless set already.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

summary=()
failed=0

# Adds the summary line of a preset or step: "passed", or the part that failed.
record() {
  local name=$1 failed_step=$2
  if [ -z "$failed_step" ]; then
    summary+=("$name passed")
  else
    summary+=("$name FAILED ($failed_step)")
    failed=1
  fi
}

# Builds and tests one preset; leaves in $step the part that failed, or nothing.
run_preset() {
  local preset=$1
  echo "== $preset: configure and build"
  step=configure
  cmake --preset "$preset" >/dev/null || return
  step=build
  # Only the lines that tell what went wrong.
  cmake --build --preset "$preset" 2>&1 | { grep -E 'error|warning|FAILED' || true; } || return
  echo "== $preset: test"
  step=tests
  ctest --preset "$preset" || return
  step=
}

for preset in "${presets[@]}"; do
  run_preset "$preset"
  record "$preset" "$step"
done

# A short libFuzzer run of the OPC UA library's request decoders, when clang
# with libFuzzer is installed (it is optional: the presets above build with GCC).
run_fuzz() {
  echo "== fuzz: tagserve request decoders"
  step=configure
  cmake -S . -B build/fuzz -DGATEWAY_FUZZ=ON -DGATEWAY_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null || return
  step=build
  cmake --build build/fuzz --target tagserve_chunk_fuzz >/dev/null || return
  # Seeded with the requests of the captured client exchanges (fuzz/corpus).
  step=run
  local corpus
  corpus=$(mktemp -d)
  cp fuzz/corpus/* "$corpus"/
  build/fuzz/fuzz/tagserve_chunk_fuzz -runs=20000 -max_total_time=60 "$corpus" 2>&1 | tail -1 && step=
  rm -rf "$corpus"
}

if [ $# -eq 0 ] && command -v clang++ >/dev/null &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  run_fuzz
  record fuzz "$step"
fi

for line in "${summary[@]}"; do
  echo "== summary: $line"
done
exit "$failed"
