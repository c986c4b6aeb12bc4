#!/usr/bin/env bash
# Builds Lumbro and runs every test against real services: installs missing
# Debian packages, starts Firebird and Dovecot on loopback, builds, runs
# ctest, and stops the services again.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${LUMBRO_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/deps.sh"

# Services that were already up (a developer's own) stay up afterwards.
up() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if up 3050 && up 110; then
  trap - EXIT
else
  cleanup() { bash "$ROOT/scripts/services.sh" stop >/dev/null 2>&1 || true; }
  trap cleanup EXIT
fi
eval "$(bash "$ROOT/scripts/services.sh" start)"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure "$@"
