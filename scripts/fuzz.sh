#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs
# each for a while (default 60 s, or $LUMBRO_FUZZ_SECONDS). Fails on any
# crash, sanitizer report, leak or time-out.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${LUMBRO_FUZZ_SECONDS:-60}"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMBRO_BUILD_FUZZERS=ON -DLUMBRO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target lumbro_fuzz_mail_body lumbro_fuzz_mail_text

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# run_target <name> <seed folder> <dictionary>
run_target() {
  local name="$1" seeds="$2" dict="$3"
  # The checked-in seeds stay as they are; the fuzzer grows a copy.
  local work="$BUILD/fuzz-run/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$seeds"/* "$work/corpus/"
  local status=0
  # libFuzzer's progress goes to a file; its last lines are shown.
  "$BUILD/fuzz/lumbro_fuzz_$name" "$work/corpus" \
    -dict="$dict" \
    -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/fuzz.log" 2>&1 || status=$?
  tail -n 15 "$work/fuzz.log"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzz: lumbro_fuzz_$name failed (exit $status); inputs in $work/artifacts" >&2
    return 1
  fi
  echo "fuzz: lumbro_fuzz_$name ran ${SECONDS_PER_TARGET} s clean"
}

failed=0
run_target mail_body "$ROOT/fuzz/corpus" "$ROOT/fuzz/mailBody.dict" || failed=1
run_target mail_text "$ROOT/fuzz/corpus-mail-text" "$ROOT/fuzz/mailText.dict" || failed=1
exit "$failed"
