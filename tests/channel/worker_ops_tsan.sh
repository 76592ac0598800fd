#!/usr/bin/env bash
# Builds the worker-operations test with ThreadSanitizer in a build tree of its own, runs it,
# and fails on every race in which the program's own code makes one of the two accesses.
#
# GLib, GTK and WebKit are not instrumented: their locks are futexes that the sanitizer cannot
# see, so it reports races wholly inside them (memory those libraries' threads hand each other).
# Those reports say nothing about this program and are counted, not failed on. Hand-offs the
# program makes through the main loop are seen (the loop wakes through an eventfd, which the
# sanitizer orders), so a race of the program's own data is reported with its code on top.
# Usage: source-dir build-dir
set -euo pipefail
src=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)

cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DPLOVIX_BUILD_BENCH=OFF -DPLOVIX_TSAN_TEST=OFF \
  >"$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
cmake --build "$out" --target shell_worker_ops_test --parallel "${PLOVIX_TSAN_JOBS:-4}" \
  >"$out.build.log" 2>&1 || { tail -50 "$out.build.log"; exit 1; }

log=$out/worker_ops_tsan.log
# The test restarts itself: both processes write to the same log through the inherited stderr.
status=0
TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  xvfb-run -a "$out/tests/channel/shell_worker_ops_test" >"$log" 2>&1 || status=$?
grep -E '^\[  (PASSED|FAILED) |^restarted' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "the test failed under ThreadSanitizer (status $status)"
  # The failed checks themselves, which the sanitizer's reports would push out of the tail.
  grep -E -A6 '^[^ ]+:[0-9]+: Failure$' "$log" || true
  tail -80 "$log"
  exit 1
fi
python3 "$here/tsan_own_races.py" "$src" "$log"
