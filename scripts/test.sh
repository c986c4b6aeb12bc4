#!/usr/bin/env bash
# Builds Lumbro and runs every test against real services: installs missing
# Debian packages, starts Firebird and Dovecot on loopback, builds, runs
# ctest, and stops the services again.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_BUILD_DIR:-$ROOT/build}"
# Extra CMake options for the build (scripts/test-asan.sh sets them).
read -r -a CMAKE_OPTIONS <<<"${LUMBRO_CMAKE_OPTIONS:-}"

bash "$ROOT/scripts/deps.sh"

# Only the services started here are stopped at the end; one that was
# already up (a developer's own) stays up.
up() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
started=()
up 3050 || started+=(firebird)
up 110 || started+=(dovecot)
cleanup() {
  for s in "${started[@]}"; do bash "$ROOT/scripts/services.sh" stop "$s" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT
eval "$(bash "$ROOT/scripts/services.sh" start)"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CMAKE_OPTIONS[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
# Tests run side by side; the ones that share a service account take turns
# through their lock file.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" "$@"
