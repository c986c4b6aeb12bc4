#!/usr/bin/env bash
# Runs a command (in CI: the tests and the benchmarks) beside a Firebird
# server of the machine's own on 127.0.0.1:3050 that has a SYSDBA password
# of its own, as on a developer's machine, and fails unless that server
# still runs afterwards (the same process) and still accepts its password:
# what scripts/services.sh starts must leave it alone.
#   LUMBRO_MACHINE_FB_PASSWORD=... bash scripts/beside-machine-firebird.sh command ...
# A server already on port 3050 is taken as it is; its SYSDBA password comes
# from LUMBRO_MACHINE_FB_PASSWORD. With no server there, and only under
# CI=true (a machine that is thrown away afterwards), the packaged server is
# started the way the package itself runs it (its configuration, the
# machine's security database with a new random password, /tmp/firebird)
# and stopped again at the end.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command ..." >&2; exit 2; }

fail() { echo "beside-machine-firebird: $*" >&2; exit 1; }
answers() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }
listener() {
  ss -Hltnp 'sport = :3050' 2>/dev/null | grep -o 'pid=[0-9]*' | head -n 1 | cut -d= -f2 || true
}
# The server takes SYSDBA with the password (through its service manager;
# the password goes in the environment, not on a command line).
accepts() {
  (cd / && ISC_USER=SYSDBA ISC_PASSWORD="$1" fbsvcmgr 127.0.0.1/3050:service_mgr info_server_version >/dev/null 2>&1)
}

guard_pid=""
if answers; then
  password="${LUMBRO_MACHINE_FB_PASSWORD:-}"
  [ -n "$password" ] || fail "a server runs on 127.0.0.1:3050; set LUMBRO_MACHINE_FB_PASSWORD to its SYSDBA password"
elif [ "${CI:-}" = "true" ]; then
  password="machine-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" "$password" \
    | isql-fb -q -b -user SYSDBA /var/lib/firebird/3.0/system/security3.fdb >/dev/null
  chown firebird:firebird /var/lib/firebird/3.0/system/security3.fdb
  install -d -o firebird -g firebird /run/firebird3.0
  install -d -o firebird -g firebird -m 0770 /tmp/firebird
  su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever -pidfile /run/firebird3.0/fbguard.pid"
  for _ in $(seq 1 150); do answers && break; sleep 0.2; done
  answers || fail "the packaged Firebird server does not answer on 127.0.0.1:3050"
  guard_pid="$(cat /run/firebird3.0/fbguard.pid)"
else
  fail "no Firebird server on 127.0.0.1:3050 (one is started only under CI=true)"
fi
stop_machine_server() {
  if [ -n "$guard_pid" ]; then
    kill -TERM "$guard_pid" 2>/dev/null || true
  fi
}
trap stop_machine_server EXIT

accepts "$password" || fail "the server on 127.0.0.1:3050 refuses its own SYSDBA password before the run"
before="$(listener)"
[ -n "$before" ] || fail "cannot tell which process listens on 127.0.0.1:3050 (ss)"
echo "beside-machine-firebird: the machine's server (pid $before) runs on 127.0.0.1:3050"

rc=0
"$@" || rc=$?

after="$(listener)"
[ "$after" = "$before" ] || fail "the machine's server (pid $before) no longer listens on 127.0.0.1:3050 (now: ${after:-nothing})"
accepts "$password" || fail "the machine's server (pid $before) refuses its own SYSDBA password after the run"
echo "beside-machine-firebird: the machine's server (pid $before) still runs and takes its own password"
exit "$rc"
