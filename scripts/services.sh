#!/usr/bin/env bash
# Runs the services that the tests, the benchmarks and scripts/run.sh use,
# all of this checkout's own, from one state folder
# (/tmp/lumbro-services-<number of the checkout's path>, or LUMBRO_SERVICES_DIR):
#   - a Firebird 3 server: the packaged /usr/sbin/firebird, run as user
#     firebird with the folder's own configuration, security database (its
#     own SYSDBA password), lock folder and temporary files, on a free port
#     of 127.0.0.1 (from 23050 up; LUMBRO_FB_PORT names one instead);
#   - Dovecot as a POP3 server on port 110 (the converter's fixed port) of a
#     free loopback address of its own (127.77.x.y; LUMBRO_POP3_ADDRESS names
#     one instead), over a maildir in the folder.
# Nothing of the machine's own Firebird (its configuration, its security
# database, /tmp/firebird, a server on port 3050) or mail server is used or
# changed, and every process is stopped by the pid it was started with.
# The embedded engine gets the folder's lock folder too (FIREBIRD_LOCK), and
# a root of its own (FIREBIRD, the folder's embedded/) whose configuration
# lets several programs open one database file at once: Lumbro, and
# isql-fb beside it.
#
# Usage: services.sh start|stop|env|check|run [firebird|dovecot] [-- command ...]
#   start  starts what does not run yet and prints the environment (export
#          lines) that the tests read; the services then run until "stop"
#   stop   stops the folder's services
#   env    prints the environment of the services that run (and the root
#          and lock folder of the embedded engine)
#   check  fails, naming the holder, when the mailbox cannot have port 110
#          (creates nothing)
#   run    starts what does not run, runs the command with the environment,
#          then stops what a "run" started once no other "run" of the folder
#          is still going
# Without a service name, both are meant.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
path_number() { printf '%s' "$1" | cksum | cut -d' ' -f1; }
STATE="${LUMBRO_SERVICES_DIR:-/tmp/lumbro-services-$(path_number "$(dirname "$HERE")")}"
NUMBER="$(path_number "$STATE")"

FB="$STATE/firebird"             # the server's root folder (FIREBIRD)
FB_LOCK="$FB/lock"
FB_EMBEDDED="$STATE/embedded"    # the embedded engine's root folder (FIREBIRD)
FB_DATA="$STATE/fbdata"          # where tests create their databases
FB_BIN=/usr/sbin/firebird
POP3_USER="lumbro"
POP3_PASSWORD="${LUMBRO_POP3_PASSWORD:-lumbro-test}"
POP3_PORT=110
MAIL_USER="lumbromail"
DOVECOT_BIN=/usr/sbin/dovecot

fail() { echo "services: $*" >&2; exit 1; }

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local tries=$(($1 * 5)); shift
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  "$@"
}

# Something accepts connections on <address> <port>.
answers() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# The program listening on <port> of <address> (or of every address), as
# "name (pid N)", when the system tells.
holder() {
  ss -Hltnp "sport = :$2" 2>/dev/null | awk -v a="$1" '{ n = split($4, p, ":"); addr = substr($4, 1, length($4) - length(p[n]) - 1) }
      addr == a || addr == "0.0.0.0" || addr == "*" || addr == "[::]" { print; exit }' \
    | grep -o 'users:(("[^"]*",pid=[0-9]*' | head -n 1 \
    | sed -e 's/users:(("//' -e 's/",pid=/ (pid /' -e 's/$/)/' || true
}

# ours <pid> <program> <text>: the process runs that program and was started
# from this folder (its command line or environment holds the text). A pid
# left in a file and since taken by another process is not ours.
ours() {
  [ -n "$1" ] && [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ] || return 1
  tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$3" && return 0
  tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF -- "$3"
}

firebird_pid() {
  local pid
  pid="$(cat "$FB/server.pid" 2>/dev/null)" || return 1
  ours "$pid" "$FB_BIN" "FIREBIRD=$FB" && echo "$pid"
}

dovecot_pid() {
  local pid
  pid="$(cat "$STATE/dovecot/run/master.pid" 2>/dev/null)" || return 1
  ours "$pid" "$DOVECOT_BIN" "$STATE/dovecot/dovecot.conf" && echo "$pid"
}

running() { "${1}_pid" >/dev/null; }

# The process <pid> runs (it is there and not a zombie).
alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# stop_pid <pid> <what>: asks the process to end, then makes it.
stop_pid() {
  local pid="$1"
  gone() { ! [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" ]; }
  kill -TERM "$pid" 2>/dev/null || true
  if ! wait_for 30 gone; then
    echo "services: $2 (pid $pid) did not stop in 30 seconds; killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait_for 5 gone || true
  fi
}

# The Firebird server's port: the one of its last start while it is free,
# else the first free one from a start that differs between state folders.
fb_port() {
  if [ -n "${LUMBRO_FB_PORT:-}" ]; then
    answers 127.0.0.1 "$LUMBRO_FB_PORT" && fail "port $LUMBRO_FB_PORT of 127.0.0.1 is taken by $(holder 127.0.0.1 "$LUMBRO_FB_PORT")"
    echo "$LUMBRO_FB_PORT"; return
  fi
  local port
  port="$(cat "$FB/port" 2>/dev/null || echo $((23050 + NUMBER % 2000)))"
  for _ in $(seq 1 200); do
    if ! answers 127.0.0.1 "$port"; then echo "$port"; return; fi
    port=$((port < 25049 ? port + 1 : 23050))
  done
  fail "no free port from 23050 to 25049 on 127.0.0.1 for the Firebird server"
}

# The mailbox's address: like the port above, an address of 127.77.0.0/16
# where nothing answers on port 110.
pop3_address() {
  if [ -n "${LUMBRO_POP3_ADDRESS:-}" ]; then
    if answers "$LUMBRO_POP3_ADDRESS" "$POP3_PORT"; then
      echo "services: port $POP3_PORT is taken by $(holder "$LUMBRO_POP3_ADDRESS" "$POP3_PORT" | grep . || echo "another program") on $LUMBRO_POP3_ADDRESS" >&2
      return 1
    fi
    echo "$LUMBRO_POP3_ADDRESS"; return
  fi
  local stored n address
  stored="$(cat "$STATE/dovecot/address" 2>/dev/null || true)"
  n=$((NUMBER % 65024))
  for i in $(seq 0 20); do
    address="127.77.$(((n + i) / 254 % 256)).$(((n + i) % 254 + 1))"
    if [ "$i" = 0 ] && [ -n "$stored" ]; then address="$stored"; fi
    if ! answers "$address" "$POP3_PORT"; then echo "$address"; return; fi
  done
  echo "services: port $POP3_PORT is taken by $(holder "$address" "$POP3_PORT" | grep . || echo "another program") on every loopback address tried (last $address)" >&2
  return 1
}

# The folder, its lock folder for the server and the embedded engine, and
# the file that serialises starting and stopping.
prepare() {
  mkdir -p "$STATE"
  chmod 0755 "$STATE"
  mkdir -p "$FB"
  if id firebird >/dev/null 2>&1; then
    install -d -o firebird -g firebird -m 0770 "$FB_LOCK" "$FB/tmp" "$FB_DATA"
  else
    install -d -m 0770 "$FB_LOCK" "$FB/tmp" "$FB_DATA"
  fi
  exec 8>>"$STATE/lock"
  flock -w 300 8 || fail "$STATE is busy (another start or stop did not finish in 5 minutes)"
  prepare_embedded
}

# link_root <folder>: the packaged root's files (messages, plugins, ...) in
# the folder, beside the configuration the folder has of its own; fails
# when Firebird 3 is not installed. The character sets' module is copied:
# the engine loads it again by its name under the root, and through a link
# that second load fails ("CHARACTER SET ... is not installed").
link_root() {
  local packaged entry
  packaged="$(dirname "$(ls /usr/lib/*/firebird/3.0/firebird.msg 2>/dev/null | head -n 1 || true)")"
  [ -f "$packaged/firebird.msg" ] || return 1
  mkdir -p "$1"
  for entry in "$packaged"/*; do
    case "${entry##*/}" in firebird.conf|databases.conf|intl) continue ;; esac
    # A link that is right stays: an engine starting now may be reading it.
    [ "$(readlink "$1/${entry##*/}")" = "$entry" ] || ln -sfn "$entry" "$1/${entry##*/}"
  done
  [ -L "$1/intl" ] && rm -f "$1/intl"
  mkdir -p "$1/intl"
  cmp -s "$packaged/intl/libfbintl.so" "$1/intl/libfbintl.so" || cp -f "$packaged/intl/libfbintl.so" "$1/intl/"
}

# The embedded engine's root. By default a local engine keeps a database
# file to itself while it has it open: a program that holds it (Lumbro
# between its cycles) shuts every other out (isql-fb: "Database already
# opened with engine instance, incompatible with current"), and the other
# way round. Here every process shares the file, and they agree on it
# through the lock folder FIREBIRD_LOCK, which they must all use: two
# that share one file through different lock folders would corrupt it.
# The page cache stays at the size of the default mode.
prepare_embedded() {
  link_root "$FB_EMBEDDED" || return 0
  cat >"$FB_EMBEDDED/firebird.conf.new" <<CONF
# The embedded engine of this folder's set-up (scripts/services.sh): the
# programs that open a database file share it, through the lock folder
# FIREBIRD_LOCK, which they must all use:
#   $FB_LOCK
# The machine's configuration is not read.
ServerMode = SuperClassic
DefaultDbCachePages = 2048
UdfAccess = None
CONF
  mv -f "$FB_EMBEDDED/firebird.conf.new" "$FB_EMBEDDED/firebird.conf"
}

start_firebird() {
  running firebird && return 0
  [ -x "$FB_BIN" ] && link_root "$FB" || fail "the Firebird 3 server package is not installed"
  local port
  port="$(fb_port)"
  cat >"$FB/firebird.conf" <<CONF
# This folder's own Firebird server (scripts/services.sh); the machine's
# configuration is not read.
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $FB/security3.fdb
TempDirectories = $FB/tmp
UdfAccess = None
CONF
  cat >"$FB/databases.conf" <<CONF
security.db = $FB/security3.fdb
{
	RemoteAccess = false
}
CONF
  echo "$port" >"$FB/port"

  # SYSDBA's password: chosen once for the folder, set in its own security
  # database through the embedded engine (the server is not running).
  if [ ! -s "$FB/sysdba.password" ]; then
    (umask 077; printf '%s\n' "${LUMBRO_FB_PASSWORD:-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')}" >"$FB/sysdba.password")
  fi
  local password create=""
  password="$(head -n 1 "$FB/sysdba.password")"
  [ -f "$FB/security3.fdb" ] || create="CREATE DATABASE '$FB/security3.fdb';"
  if ! printf "%s\nCONNECT '%s';\nCREATE OR ALTER USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" \
      "$create" "$FB/security3.fdb" "${password//\'/\'\'}" \
      | FIREBIRD="$FB" FIREBIRD_LOCK="$FB_LOCK" FIREBIRD_TMP="$FB/tmp" isql-fb -q -b -user SYSDBA >"$FB/setup.log" 2>&1; then
    cat "$FB/setup.log" >&2
    fail "could not set up the security database $FB/security3.fdb"
  fi
  chown firebird:firebird "$FB/security3.fdb"
  chmod 0660 "$FB/security3.fdb"
  chown -R firebird:firebird "$FB_LOCK" "$FB/tmp"

  # In a session of its own (a Ctrl+C in the terminal is not for it); each
  # exec keeps the pid, which is the server's.
  (cd / && FIREBIRD="$FB" FIREBIRD_LOCK="$FB_LOCK" FIREBIRD_TMP="$FB/tmp" \
     exec setsid setpriv --reuid=firebird --regid=firebird --init-groups "$FB_BIN" \
     </dev/null >>"$FB/server.log" 2>&1 8>&- 9>&-) &
  local pid=$!
  disown "$pid"
  echo "$pid" >"$FB/server.pid"
  # Until the server answers, or its process has ended. Right after the
  # start the process may not have become the server yet (it is still the
  # shell or setpriv on a busy machine): that is no end.
  up() { ! alive "$pid" || { running firebird && answers 127.0.0.1 "$port"; }; }
  wait_for 30 up || true
  if ! running firebird || ! answers 127.0.0.1 "$port"; then
    tail -n 20 "$FB/server.log" >&2 || true
    running firebird && stop_pid "$pid" "the Firebird server"
    fail "the Firebird server does not answer on 127.0.0.1:$port"
  fi
}

stop_firebird() {
  local pid
  pid="$(firebird_pid)" || return 0
  stop_pid "$pid" "the Firebird server"
}

start_dovecot() {
  running dovecot && return 0
  local address
  address="$(pop3_address)" || fail "the mailbox cannot listen"
  [ -x "$DOVECOT_BIN" ] || fail "Dovecot is not installed"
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
  sed -e "s#@STATE@#$STATE#g" -e "s#@ADDRESS@#$address#g" -e "s#@PORT@#$POP3_PORT#g" \
    "$HERE/dovecot.conf" > "$STATE/dovecot/dovecot.conf"
  echo "$address" >"$STATE/dovecot/address"
  rm -f "$STATE/dovecot/run/master.pid"
  "$DOVECOT_BIN" -c "$STATE/dovecot/dovecot.conf" 8>&- 9>&-
  up() { running dovecot && answers "$address" "$POP3_PORT"; }
  if ! wait_for 30 up; then
    tail -n 20 "$STATE/dovecot/dovecot.log" >&2 || true
    stop_dovecot
    fail "Dovecot does not answer on $address:$POP3_PORT"
  fi
}

stop_dovecot() {
  local pid
  pid="$(dovecot_pid)" || return 0
  stop_pid "$pid" "Dovecot"
}

# export lines for the named services.
print_env() {
  printf 'export FIREBIRD_LOCK=%q\n' "$FB_LOCK"
  if [ -f "$FB_EMBEDDED/firebird.conf" ]; then printf 'export FIREBIRD=%q\n' "$FB_EMBEDDED"; fi
  local s
  for s in "$@"; do
    case "$s" in
      firebird)
        printf 'export LUMBRO_TEST_FB_HOST=127.0.0.1\n'
        printf 'export LUMBRO_TEST_FB_PORT=%q\n' "$(cat "$FB/port")"
        printf 'export LUMBRO_TEST_FB_USER=SYSDBA\n'
        printf 'export LUMBRO_TEST_FB_PASSWORD=%q\n' "$(head -n 1 "$FB/sysdba.password")"
        printf 'export LUMBRO_TEST_FB_DIR=%q\n' "$FB_DATA" ;;
      dovecot)
        printf 'export LUMBRO_TEST_POP3_HOST=%q\n' "$(cat "$STATE/dovecot/address")"
        printf 'export LUMBRO_TEST_POP3_PORT=%q\n' "$POP3_PORT"
        printf 'export LUMBRO_TEST_POP3_USER=%q\n' "$POP3_USER"
        printf 'export LUMBRO_TEST_POP3_PASSWORD=%q\n' "$POP3_PASSWORD"
        printf 'export LUMBRO_TEST_MAILDIR=%q\n' "$STATE/mail/$POP3_USER" ;;
    esac
  done
}

start_all() {
  local s
  for s in "$@"; do "start_$s"; done
}

# Leaving a "run": the last one out stops what runs started.
leave_run() {
  local rc=$?
  trap - EXIT INT TERM
  flock -w 300 8 || true
  if flock -n -x 9; then
    local s
    for s in dovecot firebird; do
      if [ -e "$STATE/$s.started-by-run" ]; then "stop_$s"; rm -f "$STATE/$s.started-by-run"; fi
    done
  fi
  exit "$rc"
}

command="${1:-}"
[ $# -gt 0 ] && shift
services=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    firebird|dovecot) services+=("$1") ;;
    *) echo "usage: $0 start|stop|env|check|run [firebird|dovecot] [-- command ...]" >&2; exit 2 ;;
  esac
  shift
done
[ "${#services[@]}" -gt 0 ] || services=(firebird dovecot)
[ "${1:-}" = "--" ] && shift

case "$command" in
  start)
    prepare
    start_all "${services[@]}"
    # Started by hand: it stays up when a "run" ends.
    for s in "${services[@]}"; do rm -f "$STATE/$s.started-by-run"; done
    print_env "${services[@]}" ;;
  stop)
    [ -d "$STATE" ] || exit 0
    prepare
    for s in dovecot firebird; do
      if [[ " ${services[*]} " == *" $s "* ]]; then "stop_$s"; rm -f "$STATE/$s.started-by-run"; fi
    done ;;
  env)
    up=()
    for s in "${services[@]}"; do
      if running "$s"; then up+=("$s"); fi
    done
    [ "${#up[@]}" -gt 0 ] || [ -d "$FB_LOCK" ] || fail "nothing runs from $STATE (start it with: $0 start)"
    print_env "${up[@]}" ;;
  check)
    if [[ " ${services[*]} " == *" dovecot "* ]] && ! running dovecot; then
      pop3_address >/dev/null || exit 1
    fi ;;
  run)
    [ $# -gt 0 ] || { echo "usage: $0 run [firebird|dovecot] -- command ..." >&2; exit 2; }
    prepare
    for s in "${services[@]}"; do
      if ! running "$s"; then
        "start_$s"
        touch "$STATE/$s.started-by-run"
      fi
    done
    # Every run holds the users file shared while its command runs.
    exec 9>>"$STATE/users"
    flock -s 9
    trap leave_run EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    eval "$(print_env "${services[@]}")"
    flock -u 8
    rc=0
    "$@" 8>&- 9>&- || rc=$?
    exit "$rc" ;;
  *) echo "usage: $0 start|stop|env|check|run [firebird|dovecot] [-- command ...]" >&2; exit 2 ;;
esac
