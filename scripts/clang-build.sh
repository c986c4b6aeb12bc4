#!/usr/bin/env bash
# Builds everything, the tests included, with clang in a build folder of its
# own. The suite runs from the g++ build (scripts/test.sh) and the fuzz
# targets need clang, so the code must compile with both; nothing is run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_CLANG_BUILD_DIR:-$ROOT/build-clang}"

# Only whether it compiles matters here: no optimisation, no debug data.
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=CompileCheck \
  -DCMAKE_CXX_FLAGS_COMPILECHECK="-O0 -g0" -DCMAKE_C_FLAGS_COMPILECHECK="-O0 -g0" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
