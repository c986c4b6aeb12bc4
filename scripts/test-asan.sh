#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own (build-asan) and
# runs it as scripts/test.sh does, against the same real services. Every
# report fails: a memory error, undefined behaviour or a leak ends the test
# process with an error.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

export LUMBRO_BUILD_DIR="${LUMBRO_ASAN_BUILD_DIR:-$ROOT/build-asan}"
export LUMBRO_CMAKE_OPTIONS="-DLUMBRO_SANITIZE=ON"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Leaks in code that is not ours; each entry says why (scripts/lsan.supp).
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
exec bash "$ROOT/scripts/test.sh" "$@"
