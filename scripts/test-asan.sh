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
# use_tls=0: the leak check's walk over thread-local storage crashes on the
# thread-local blocks of the dlopen'd client library with this glibc ("Tracer
# caught signal 11"); heap blocks reachable only from thread-local variables
# would then be reported as leaks, so nothing is hidden by it.
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:use_tls=0"
exec bash "$ROOT/scripts/test.sh" "$@"
