#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz and runs them.
#   scripts/fuzz.sh                  every target for QUILLBOX_FUZZ_SECONDS (default 4) each
#   scripts/fuzz.sh NAME [SECONDS]   one target (e.g. acclst) for longer, 600 s by default
# Inputs that find new paths go to build-fuzz/corpus/NAME (the seeds in tests/fuzz/corpus stay as
# they are). A crash, a broken property or an input slower than the timeout leaves that input in
# build-fuzz/artifacts/ and fails the run; replay it with build-fuzz/tests/fuzz/fuzz_NAME FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages $QUILLBOX_BUILD_PACKAGES $QUILLBOX_FUZZ_PACKAGES

dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_FUZZ=ON \
  -DQUILLBOX_BUILD_TESTS=OFF -DQUILLBOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzzers

# The targets' scratch data folders, gone even when a target crashes.
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

run() {
  local name=$1 seconds=$2 max_len=4096
  # The authorisation page is scanned whole; its fuzzer needs pages long enough to show the cost.
  [ "$name" = authpage ] && max_len=65536
  mkdir -p "$dir/corpus/$name" "$dir/artifacts"
  local log="$dir/fuzz-$name.log" rc=0
  "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=5 -max_len="$max_len" $seed_arg \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
    "$dir/corpus/$name" "tests/fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  echo "fuzz_$name: ${seconds}s, $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") inputs, exit $rc"
  [ $rc -eq 0 ] || tail -n 40 "$log"
  return $rc
}

seed_arg=
if [ $# -ge 1 ]; then
  [ -d "tests/fuzz/corpus/$1" ] || { echo "no fuzz target $1; one of: $(ls tests/fuzz/corpus | xargs)" >&2; exit 2; }
  run "$1" "${2:-600}"
  exit
fi
# The short runs of every target take a fixed seed, so a run that passed here passes the same way
# elsewhere; the long run of one target explores afresh each time.
seed_arg=-seed=${QUILLBOX_FUZZ_SEED:-1}
failed=()
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  run "$name" "${QUILLBOX_FUZZ_SECONDS:-4}" || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
