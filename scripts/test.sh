#!/usr/bin/env bash
# Builds Lumbro and runs every test against real services: installs missing
# Debian packages, starts Firebird and Dovecot on loopback, builds, runs
# ctest, and stops the services again.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/deps.sh"

cleanup() { bash "$ROOT/scripts/services.sh" stop >/dev/null 2>&1 || true; }
trap cleanup EXIT
eval "$(bash "$ROOT/scripts/services.sh" start)"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure "$@"
