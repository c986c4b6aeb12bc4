#!/usr/bin/env bash
# Builds Lumbro and runs every test against real services: installs missing
# Debian packages, builds, then runs ctest beside a Firebird server and a
# Dovecot of this checkout's own (scripts/services.sh: their own folder,
# port and address; the machine's own servers are left alone). Services
# that this started are stopped again at the end; ones already running
# (started with `scripts/services.sh start`) stay up.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_BUILD_DIR:-$ROOT/build}"
# Extra CMake options for the build (scripts/test-asan.sh sets them), and
# the targets to build when not all (scripts/test-tsan.sh names them).
read -r -a CMAKE_OPTIONS <<<"${LUMBRO_CMAKE_OPTIONS:-}"
read -r -a BUILD_TARGETS <<<"${LUMBRO_BUILD_TARGETS:-}"

bash "$ROOT/scripts/deps.sh"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CMAKE_OPTIONS[@]}" >/dev/null
if ((${#BUILD_TARGETS[@]})); then
  cmake --build "$BUILD" -j"$(nproc)" --target "${BUILD_TARGETS[@]}"
else
  cmake --build "$BUILD" -j"$(nproc)"
fi
cd "$BUILD"
# Tests run side by side; the ones that share a service account take turns
# through their lock file. A test that has not ended after 10 minutes (the
# longest take about 2.5 minutes under the sanitizers) is stopped and fails
# with what it printed so far, so that one stuck test cannot hold up the
# run; it is run once more, and a second time-out fails the run.
QT_QPA_PLATFORM=offscreen bash "$ROOT/scripts/services.sh" run firebird dovecot -- \
  ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat after-timeout:2 "$@"
