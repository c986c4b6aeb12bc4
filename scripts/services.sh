#!/usr/bin/env bash
# Starts or stops the services that the tests and the local run use:
#   - a Firebird 3 server on loopback (port 3050)
#   - Dovecot as a POP3 server on 127.0.0.1:110 over a maildir in a temporary folder
# Usage: services.sh start|stop|env [firebird|dovecot]
# "start" prints the environment lines (export ...) that the tests read.
# Without a service name, both are started or stopped.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
STATE="${LUMBRO_SERVICES_DIR:-/tmp/lumbro-services}"
FB_PASSWORD="${LUMBRO_FB_PASSWORD:-tallowfen}"
POP3_USER="lumbro"
POP3_PASSWORD="${LUMBRO_POP3_PASSWORD:-lumbro-test}"
MAIL_USER="lumbromail"

fb_running() { pgrep -x fbguard >/dev/null 2>&1 || pgrep -x firebird >/dev/null 2>&1; }
port_up() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local tries=$(($1 * 5)); shift
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@"
}
fb_gone() { ! fb_running; }

start_firebird() {
  if ! fb_running; then
    # Set SYSDBA's password on the security database through the embedded engine.
    local sec=/var/lib/firebird/3.0/system/security3.fdb
    printf "create or alter user SYSDBA password '%s';\ncommit;\n" "$FB_PASSWORD" \
      | isql-fb -q -user SYSDBA "$sec" >/dev/null
    chown firebird:firebird "$sec"
    install -d -o firebird -g firebird /run/firebird3.0
    install -d -o firebird -g firebird -m 0770 /tmp/firebird
    su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever -pidfile /run/firebird3.0/fbguard.pid"
  fi
  if ! wait_for 30 port_up 3050; then
    echo "services: the Firebird server does not answer on 127.0.0.1:3050" >&2
    exit 1
  fi
  mkdir -p "$STATE/fbdata"
  chown firebird:firebird "$STATE/fbdata"
  chmod 0770 "$STATE/fbdata"
}

stop_firebird() {
  if [ -f /run/firebird3.0/fbguard.pid ]; then
    kill "$(cat /run/firebird3.0/fbguard.pid)" 2>/dev/null || true
  fi
  pkill -x fbguard 2>/dev/null || true
  pkill -x firebird 2>/dev/null || true
  # A server still shutting down would make the next start believe it runs.
  if ! wait_for 30 fb_gone; then
    pkill -9 -x fbguard 2>/dev/null || true
    pkill -9 -x firebird 2>/dev/null || true
    wait_for 5 fb_gone || true
  fi
}

start_dovecot() {
  id "$MAIL_USER" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$MAIL_USER"
  local uid gid
  uid="$(id -u "$MAIL_USER")"; gid="$(id -g "$MAIL_USER")"
  mkdir -p "$STATE/dovecot/run" "$STATE/mail"
  install -d -o "$MAIL_USER" -g "$MAIL_USER" -m 0777 "$STATE/mail/$POP3_USER" \
    "$STATE/mail/$POP3_USER/new" "$STATE/mail/$POP3_USER/cur" "$STATE/mail/$POP3_USER/tmp"
  local hash
  hash="$(doveadm pw -s SHA512-CRYPT -p "$POP3_PASSWORD")"
  printf '%s:%s:%s:%s::%s\n' "$POP3_USER" "$hash" "$uid" "$gid" "$STATE/mail/$POP3_USER" \
    > "$STATE/dovecot/passwd"
  chmod 0640 "$STATE/dovecot/passwd"
  chgrp dovecot "$STATE/dovecot/passwd" 2>/dev/null || true
  sed -e "s#@STATE@#$STATE#g" "$HERE/dovecot.conf" > "$STATE/dovecot/dovecot.conf"
  if [ -f "$STATE/dovecot/run/master.pid" ] && kill -0 "$(cat "$STATE/dovecot/run/master.pid")" 2>/dev/null; then
    :
  else
    dovecot -c "$STATE/dovecot/dovecot.conf"
  fi
  if ! wait_for 30 port_up 110; then
    echo "services: Dovecot does not answer on 127.0.0.1:110" >&2
    exit 1
  fi
}

dovecot_gone() {
  local pidfile="$STATE/dovecot/run/master.pid"
  ! { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
}

stop_dovecot() {
  if [ -f "$STATE/dovecot/dovecot.conf" ]; then
    doveadm -c "$STATE/dovecot/dovecot.conf" stop 2>/dev/null || true
    wait_for 30 dovecot_gone || true
  fi
}

print_env() {
  cat <<ENV
export LUMBRO_TEST_FB_HOST=127.0.0.1
export LUMBRO_TEST_FB_USER=SYSDBA
export LUMBRO_TEST_FB_PASSWORD=$FB_PASSWORD
export LUMBRO_TEST_FB_DIR=$STATE/fbdata
export LUMBRO_TEST_POP3_HOST=127.0.0.1
export LUMBRO_TEST_POP3_USER=$POP3_USER
export LUMBRO_TEST_POP3_PASSWORD=$POP3_PASSWORD
export LUMBRO_TEST_MAILDIR=$STATE/mail/$POP3_USER
ENV
}

only="${2:-}"
case "${1:-}" in
  start)
    if [ -z "$only" ] || [ "$only" = firebird ]; then start_firebird; fi
    if [ -z "$only" ] || [ "$only" = dovecot ]; then start_dovecot; fi
    print_env ;;
  stop)
    if [ -z "$only" ] || [ "$only" = dovecot ]; then stop_dovecot; fi
    if [ -z "$only" ] || [ "$only" = firebird ]; then stop_firebird; fi ;;
  env) print_env ;;
  *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
