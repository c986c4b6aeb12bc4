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
cmake --build "$BUILD" -j"$(nproc)" --target lumbro_fuzz_mail_body

# The checked-in seeds stay as they are; the fuzzer grows a copy.
WORK="$BUILD/fuzz-run/mail_body"
rm -rf "$WORK"
mkdir -p "$WORK/corpus" "$WORK/artifacts"
cp "$ROOT"/fuzz/corpus/* "$WORK/corpus/"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
# libFuzzer's progress goes to a file; its last lines are shown.
"$BUILD/fuzz/lumbro_fuzz_mail_body" "$WORK/corpus" \
  -dict="$ROOT/fuzz/mailBody.dict" \
  -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -artifact_prefix="$WORK/artifacts/" -print_final_stats=1 >"$WORK/fuzz.log" 2>&1 || status=$?
tail -n 15 "$WORK/fuzz.log"

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$WORK/artifacts")" ]; then
  echo "fuzz: lumbro_fuzz_mail_body failed (exit $status); inputs in $WORK/artifacts" >&2
  exit 1
fi
echo "fuzz: lumbro_fuzz_mail_body ran ${SECONDS_PER_TARGET} s clean"
