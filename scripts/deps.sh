#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Lumbro need.
# Skips apt-get entirely when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev libpoco-dev libicu-dev
  firebird-dev firebird3.0-server firebird3.0-utils
  dovecot-pop3d
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  procps util-linux iproute2
  tzdata
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Debian's package scripts try to start the servers; there is no init system here.
  # The block is lifted again afterwards, so later installs on this machine
  # start their services as usual.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
