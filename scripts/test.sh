#!/usr/bin/env bash
# Installs what is missing, builds Quillbox and runs every test: first a normal build, then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a few seconds of every
# fuzz target, then the tests that use both threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages $QUILLBOX_BUILD_PACKAGES $QUILLBOX_TEST_PACKAGES $QUILLBOX_RUN_PACKAGES

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  configure_build "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
run_suite build
echo "== sanitizer build"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
run_suite build-asan -DQUILLBOX_SANITIZE=ON -DQUILLBOX_BUILD_BENCH=OFF

echo "== fuzz targets"
stage=$SECONDS
# A fuzz finding fails the run, but only after the ThreadSanitizer stage has had its say too.
fuzz_status=0
bash scripts/fuzz.sh || fuzz_status=$?
echo "fuzz stage: $((SECONDS - stage)) s"

echo "== ThreadSanitizer build"
stage=$SECONDS
# The programs whose tests drive the second thread: the cookie jar and the transport's waits, the
# options, the version check and its usage hit.
tsan_tests="net_http_tests settings_tests update_tests"
# QProcess starts the emulator from a process that has threads; a longer history lets a report
# name both sides, which the suppressions need.
export TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:history_size=7:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_TSAN=ON -DQUILLBOX_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target $tsan_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "^(${tsan_tests// /|})\$"
echo "ThreadSanitizer stage: $((SECONDS - stage)) s"
exit $fuzz_status
