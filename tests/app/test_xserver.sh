#!/usr/bin/env bash
# The demo's X server (scripts/xserver) is its run's alone, also beside another run, each in a
# private network namespace of its own as the demo is: while the first run's server has a client,
# the second run's server starts and ends; then the first one's client leaves, so that it resets
# as when the demo's window closes before its second start, and the new clients that come one
# after the other (each of them leaving starts another reset) must still be served.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)

in_namespace() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare -n -- "$@"
    else
        unshare -rn -- "$@"
    fi
}

# Waits for at most $1 seconds until the file $2 is there and not empty.
wait_file() {
    local i
    for ((i = 0; i < $1 * 10; i++)); do
        [ -s "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# Starts an X server in this namespace, its display number in $1/$2.display; exports DISPLAY.
start_server() {
    "$top/scripts/xserver" -screen 0 320x240x24 3>"$1/$2.display" >"$1/$2.log" 2>&1 &
    server=$!
    wait_file 20 "$1/$2.display" || { echo "the $2 X server did not start" >&2; cat "$1/$2.log" >&2; exit 1; }
    export DISPLAY=":$(head -n1 "$1/$2.display")"
}

case "${1:-}" in
    --first)
        work=$2
        start_server "$work" first
        xdotool sleep 600 & # a client that stays until it is ended
        client=$!
        trap 'kill $client $server 2>/dev/null || true; wait' EXIT
        trap 'exit 1' TERM INT
        echo ready >"$work/first-ready"
        wait_file 60 "$work/second-gone" || { echo "the second X server did not end" >&2; exit 1; }
        kill "$client"
        wait "$client" || true
        for round in 1 2 3; do
            timeout 20 xdpyinfo >/dev/null 2>&1 \
                || { echo "the first X server served no new client (round $round)" >&2; exit 1; }
        done
        exit 0
        ;;
    --second)
        work=$2
        start_server "$work" second
        kill "$server"
        wait "$server" || true
        exit 0
        ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/kiro-xserver.XXXXXX")
first=""
trap '[ -z "$first" ] || kill "$first" 2>/dev/null || true; rm -rf "$work"' EXIT
in_namespace "$0" --first "$work" &
first=$!
wait_file 30 "$work/first-ready" || { echo "the first X server did not start" >&2; exit 1; }
in_namespace "$0" --second "$work"
echo gone >"$work/second-gone"
status=0
wait "$first" || status=$?
first=""
[ "$status" = 0 ] && echo "both X servers kept to their own runs"
exit "$status"
