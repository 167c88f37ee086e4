#!/usr/bin/env bash
# The one test command: installs what is missing, builds and runs the whole
# suite (each test binary as one process), then builds and runs it again with
# AddressSanitizer and UndefinedBehaviorSanitizer (leak detection on, each test
# case in a process of its own) in a separate build directory, then builds the
# fuzzers and runs each for a short fixed time, one per core at a time.
# Warnings are errors in every build. Both builds are unity builds (the sources
# of a target compiled eight to a unit): the suite's builds take under half the
# time, most of it spent compiling the same headers again (the command-line
# parser alone costs 7 to 17 s a file). Set MP_UNITY_BUILD=OFF for file by file.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps

jobs=$(nproc)
start=$SECONDS
step() { echo "== $1 (at $(( SECONDS - start )) s) =="; }

step "plain build (build/)"
unity=${MP_UNITY_BUILD:-ON}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP_WERROR=ON -DCMAKE_UNITY_BUILD="$unity" >/dev/null
cmake --build build -j"$jobs"
# Every test binary once whole, as one process: a case that depends on what
# another left behind fails here. Each case in a process of its own is the
# sanitizer run's below (running both here too would add a third to CI's time).
(cd build && ctest --output-on-failure -j"$jobs" -LE case)

step "sanitizer build (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP_SANITIZE=ON -DMP_BUILD_BENCHMARKS=OFF \
  -DMP_WERROR=ON -DCMAKE_UNITY_BUILD="$unity" >/dev/null
cmake --build build-asan -j"$jobs"
# Leaks fail a test. The only ones forgiven are the system OpenNI2 runtime's,
# in the programs that load it (apps/openni_driver/openni2_leak_suppressions.cc
# says why); the live program itself runs without leak detection in the
# end-to-end tests (its window toolkit keeps allocations, see live_session.cc).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every case in a process of its own (order dependence is the plain run's to
# find; the whole-binary runs here would double the slowest part of CI).
(cd build-asan && ctest --output-on-failure -j"$jobs" -LE whole)

step "fuzzers (build-fuzz/)"
MP_WERROR=ON ./scripts/fuzz --seconds "${MP_FUZZ_SECONDS:-15}"
step "done"
