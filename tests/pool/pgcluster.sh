#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and the benchmark: initdb and pg_ctl of the newest
# server installed, listening on a Unix socket only, in a fresh folder under /tmp (no TCP port
# that another run could hold), local connections trusted (no password anywhere).
#
#   pgcluster.sh start STATE   stops the cluster STATE names, if any (left by a run that was
#                              killed), starts a new one and writes STATE: SOCKET=, USER=,
#                              DATABASE= lines for the clients
#   pgcluster.sh stop STATE    stops the cluster STATE names and removes its folder
#
# initdb refuses to run as root; as root the cluster is run as nobody.
set -euo pipefail

action=${1:-}
state=${2:-}
if [ -z "$state" ] || { [ "$action" != start ] && [ "$action" != stop ]; }; then
  echo "usage: $0 start|stop STATE" >&2
  exit 2
fi

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "$0: no PostgreSQL server under /usr/lib/postgresql (scripts/deps.sh installs it)" >&2
  exit 1
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

stop_cluster() {
  [ -f "$state" ] || return 0
  local base
  base=$(sed -n 's/^SOCKET=//p' "$state")
  rm -f "$state"
  # Only a folder this script made is removed, whatever the state file says.
  case "$base" in /tmp/eeprog-pg.*) ;; *) return 0 ;; esac
  if [ -f "$base/data/postmaster.pid" ]; then
    (cd "$base" && "${as_owner[@]}" "$bin/pg_ctl" -D "$base/data" -m fast -w -t 30 stop >/dev/null) ||
      (cd "$base" && "${as_owner[@]}" "$bin/pg_ctl" -D "$base/data" -m immediate -w stop >/dev/null) ||
      true
  fi
  rm -rf "$base"
}

stop_cluster
[ "$action" = stop ] && exit 0

base=$(mktemp -d /tmp/eeprog-pg.XXXXXX)
[ ${#as_owner[@]} -gt 0 ] && chown nobody:nogroup "$base"
# Written first, so that a start that fails half-way is still cleaned up by the next stop.
mkdir -p "$(dirname "$state")"
printf 'SOCKET=%s\nUSER=eeprog\nDATABASE=eeprog_test\n' "$base" >"$state"

cd "$base"
"${as_owner[@]}" "$bin/initdb" -D "$base/data" -U eeprog --auth=trust -E UTF8 --no-sync \
  >"$base/initdb.log" 2>&1 || { cat "$base/initdb.log" >&2; exit 1; }
cat >>"$base/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$base'
max_connections = 50
EOF
"${as_owner[@]}" "$bin/pg_ctl" -D "$base/data" -l "$base/server.log" -w -t 60 start >/dev/null ||
  { cat "$base/server.log" >&2; exit 1; }
"$bin/psql" -h "$base" -U eeprog -d postgres -q -v ON_ERROR_STOP=1 \
  -c 'CREATE DATABASE eeprog_test' >/dev/null
echo "PostgreSQL ready on $base"
