#!/usr/bin/env bash
# Builds the benchmarks (bench/) in Release in their own build folder and
# runs them. Arguments go to the benchmark program (Google Benchmark flags,
# e.g. --benchmark_filter=Decoder). With --smoke first, every benchmark runs
# once at its smallest size: what CI does, so that they keep working.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_BENCH_BUILD_DIR:-$ROOT/build-bench}"
JOBS="${LUMBRO_BUILD_JOBS:-$(nproc)}"

args=()
if [ "${1:-}" = "--smoke" ]; then
  shift
  args+=(--lumbro_smoke)
fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
  -DLUMBRO_BUILD_BENCHMARKS=ON -DLUMBRO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target lumbro_bench
"$BUILD/bench/lumbro_bench" "${args[@]}" "$@"
