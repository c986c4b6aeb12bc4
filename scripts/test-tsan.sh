#!/usr/bin/env bash
# Builds the database layer's tests with ThreadSanitizer in a build folder of
# its own (build-tsan) and runs them (ctest label "db": every test of
# tests/db, the multi-threaded ones among them) as scripts/test.sh does,
# against the same real services. Every report fails: a data race, a lock
# taken in two orders or a misused lock ends the test process with an error.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

export LUMBRO_BUILD_DIR="${LUMBRO_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
export LUMBRO_CMAKE_OPTIONS="-DLUMBRO_SANITIZE_THREAD=ON"
# Only the layer's test programs are built; the others are not run here.
export LUMBRO_BUILD_TARGETS="db_client_tests db_connection_tests db_statement_tests db_buffered_tests"
# Reports inside the client library (libfbclient and what it loads), which
# is not built with the sanitizer, are suppressed (scripts/tsan.supp, each
# entry with its reason); none of our code is.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan.supp:print_suppressions=0"
# The embedded engine's test is left out: the engine (libEngine12, not built
# with the sanitizer) holds more locks at once than the sanitizer's lock-order
# check can track, which stops the process with the sanitizer's own check
# failure; it runs in scripts/test.sh and scripts/test-asan.sh.
exec bash "$ROOT/scripts/test.sh" -L db -E '^EmbeddedConnection\.' "$@"
