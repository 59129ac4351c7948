#!/usr/bin/env bash
# Runs the walk-through "A first server, step by step" of README.md as it is
# written: every line of that section that starts with "$ " is a command,
# run in order in one shell, with "dbsrvr" standing for the program given
# as the first argument (on ports the system picks, so that runs side by
# side do not meet). Then checks what the steps must have done.
#
# Usage: dbsrvr_walkthrough_test.sh PATH_OF_DBSRVR
set -euo pipefail

DBSRVR=$(realpath "${1:?usage: $0 PATH_OF_DBSRVR}")
readme="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then kill -9 "$server_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
MAIN_PORT=$(free_port)
ADMIN_PORT=$(free_port)
dbsrvr() {
  if [ "${1-}" = admin ]; then
    shift
    "$DBSRVR" admin --port "$ADMIN_PORT" "$@"
  elif [ "$BASHPID" != "$$" ]; then
    # Started in the background (a subshell): the job is the server itself,
    # so that "kill %1" reaches it.
    exec "$DBSRVR" --main-port "$MAIN_PORT" --admin-port "$ADMIN_PORT" "$@"
  else
    "$DBSRVR" --main-port "$MAIN_PORT" --admin-port "$ADMIN_PORT" "$@"
  fi
}

mapfile -t commands < <(awk '/^### A first server, step by step/ { on = 1; next }
                             on && /^##/ { on = 0 }
                             on && /^ *\$ / { sub(/^ *\$ /, ""); print }' "$readme")
[ "${#commands[@]}" -ge 10 ] || { echo "FAIL: the walk-through has ${#commands[@]} commands"; exit 1; }

cd "$work"
outputs=()
for command in "${commands[@]}"; do
  echo "+ $command"
  if [[ "$command" == *"&" ]]; then
    eval "$command"
    server_pid=$!
    # The server is ready once it says where it listens.
    for _ in $(seq 300); do
      grep -q "listening on" server.err 2>/dev/null && break
      kill -0 "$server_pid" 2>/dev/null || { cat server.err; echo "FAIL: the server ended"; exit 1; }
      sleep 0.1
    done
    grep -q "listening on" server.err || { echo "FAIL: the server does not listen"; exit 1; }
    outputs+=("")
  elif [[ "$command" == kill* ]]; then
    eval "$command"
    wait "$server_pid" && status=0 || status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: the server ended with $status"; exit 1; }
    server_pid=""
    outputs+=("")
  else
    # In this shell (a "cd" stays), its output kept aside.
    eval "$command" > "$work/out"
    out=$(cat "$work/out")
    printf '%s\n' "$out"
    outputs+=("$out")
  fi
done

all=$(printf '%s\n' "${outputs[@]}")
expect() {
  grep -qF -- "$1" <<<"$all" || { echo "FAIL: no output \"$1\""; exit 1; }
}
expect "sessions:    0 (0 connected)"
expect "user Clerk added"
expect "database Sales added"
expect "Clerk read,insert,update,delete"
expect "Admin login"
expect "max-connections=20"
[ -d "$work/first-server/sales" ] || { echo "FAIL: the database folder was not made"; exit 1; }
grep -q "stopping on SIGTERM" "$work/first-server/server.err" || { echo "FAIL: no clean stop"; exit 1; }
echo "walk-through passed"
