#!/usr/bin/env bash
# Builds the benchmarks (bench/) in Release in their own build folder and
# runs them. Arguments go to the benchmark program (Google Benchmark flags,
# e.g. --benchmark_filter=Decoder).
# With --smoke first, every benchmark runs once at its smallest size, so
# that they keep building and working: what CI does. A smoke run needs no
# Release build; it uses the test build folder (build/, as scripts/test.sh
# leaves it), so only the benchmarks themselves are compiled.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${LUMBRO_BUILD_JOBS:-$(nproc)}"

args=()
extra=()
if [ "${1:-}" = "--smoke" ]; then
  shift
  args+=(--lumbro_smoke)
  BUILD="${LUMBRO_BUILD_DIR:-$ROOT/build}"
  TYPE=RelWithDebInfo
else
  BUILD="${LUMBRO_BENCH_BUILD_DIR:-$ROOT/build-bench}"
  TYPE=Release
  extra=(-DLUMBRO_BUILD_TESTS=OFF)
fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE="$TYPE" -DLUMBRO_BUILD_BENCHMARKS=ON "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target lumbro_bench
"$BUILD/bench/lumbro_bench" "${args[@]}" "$@"
