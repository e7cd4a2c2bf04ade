#!/usr/bin/env bash
# Records the whole-process benchmark's sessions: for each encoding family, a stock RFB
# server shares an Xvfb display on which qorview-scene makes its 30 changes,
# and the real qorview, headless, watches through qorview-recproxy, which makes the
# server answer in that family and writes bench/data/real-<family>.rec.gz. The viewer's
# final image must equal the screen (within JPEG's loss for tight-jpeg); its digest goes
# to bench/data/real-sessions.txt, the reference every replay is checked against.
#
#   bench/record-sessions.sh [BUILD_DIR] [FAMILY...]
#
# BUILD_DIR defaults to ./build (it needs the targets qorview, qorview-scene,
# qorview-recproxy and qorview-wholebench). With no family, all seven are recorded.
#
# QV_STOCK_SERVER is the server's command line, with {display} and {port} in place of the
# X display to share and the loopback port to listen on: a stock RFB server packaged by
# Debian that shares an existing display, offering version 3.3, security None, serving
# one viewer and then ending.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
shift || true
families=("$@")
if [ ${#families[@]} -eq 0 ]; then
    families=(tight-jpeg tight zlib hextile rre corre raw)
fi

qorview="$build/app/qorview"
scene="$build/bench/whole/qorview-scene"
proxy="$build/bench/whole/qorview-recproxy"
bench="$build/bench/whole/qorview-wholebench"
data="$here/bench/data"
for tool in "$qorview" "$scene" "$proxy" "$bench"; do
    if [ ! -x "$tool" ]; then
        echo "missing $tool: ninja -C $build qorview qorview-scene qorview-recproxy qorview-wholebench" >&2
        exit 1
    fi
done
if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is not installed; as root: apt-get install -y xvfb" >&2
    exit 1
fi
if [ -z "${QV_STOCK_SERVER:-}" ]; then
    echo "QV_STOCK_SERVER is not set: the stock server's command line, with {display}" \
        "and {port} (see the top of $0)" >&2
    exit 1
fi

work="$(mktemp -d /tmp/qorview-record-XXXXXX)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if [ -z "${KEEP_WORK:-}" ]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}
trap cleanup EXIT

# Waits up to $2 seconds for the file $1 to hold a line matching $3.
await() {
    local deadline=$((SECONDS + $2))
    until grep -q "$3" "$1" 2>/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            echo "timed out waiting for '$3' in $1:" >&2
            cat "$1" >&2 || true
            return 1
        fi
        sleep 0.1
    done
}

display=91
while [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1

manifest="$data/real-sessions.txt"
touch "$manifest"
for family in "${families[@]}"; do
    echo "== $family"
    run="$work/$family"
    mkdir -p "$run"
    DISPLAY=":$display" "$scene" "$run/screen.ppm" >"$run/scene.out" 2>&1 &
    scene_pid=$!
    pids+=($scene_pid)
    await "$run/scene.out" 10 ready

    server_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    server_command="${QV_STOCK_SERVER//\{display\}/:$display}"
    server_command="${server_command//\{port\}/$server_port}"
    bash -c "exec $server_command" >"$run/server.out" 2>"$run/server.err" &
    server_pid=$!
    pids+=($server_pid)
    for _ in $(seq 100); do
        # Asked, not connected to: a server that serves one viewer must keep it for ours.
        if [ -n "$(ss -Hltn "sport = :$server_port")" ]; then
            break
        fi
        sleep 0.1
    done

    "$proxy" --server "$server_port" --family "$family" \
        --out "$data/real-$family.rec.gz" >"$run/proxy.out" 2>&1 &
    proxy_pid=$!
    pids+=($proxy_pid)
    await "$run/proxy.out" 10 '^listening on'
    proxy_port="$(sed -n 's/^listening on 127.0.0.1://p' "$run/proxy.out")"

    (cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        QORVIEW_PRESENTER=headless QORVIEW_USER_REGISTRY="$run/user.reg" \
        QORVIEW_MACHINE_REGISTRY="$run/machine.reg" XDG_RUNTIME_DIR="$run" \
        QORVIEW_DUMP_IMAGE="$run/viewer.ppm" \
        "$qorview" -connect 127.0.0.1 -port "$proxy_port" -user 'x#tester' \
        >"$run/viewer.out" 2>&1) &
    viewer_pid=$!
    pids+=($viewer_pid)
    await "$run/proxy.out" 30 '^session'
    sleep 3 # the first, full update
    kill -USR1 "$scene_pid"
    await "$run/scene.out" 120 done
    sleep 3 # the last changes' updates
    kill "$server_pid"
    wait "$viewer_pid" || { echo "qorview failed:" >&2; cat "$run/viewer.out" >&2; exit 1; }
    wait "$proxy_pid" || { echo "the proxy failed:" >&2; cat "$run/proxy.out" >&2; exit 1; }
    wait "$server_pid" 2>/dev/null || true
    kill "$scene_pid"
    wait "$scene_pid" 2>/dev/null || true

    tolerance=()
    if [ "$family" = tight-jpeg ]; then
        tolerance=(--mean-tolerance 2.0)
    fi
    echo -n "viewer's image against the screen: "
    "$bench" compare "$run/screen.ppm" "$run/viewer.ppm" "${tolerance[@]}"
    "$bench" check "$data/real-$family.rec.gz"
    digest="$("$bench" digest "$run/viewer.ppm")"
    grep -v "^$family " "$manifest" >"$work/manifest" || true
    echo "$family $digest" >>"$work/manifest"
    sort "$work/manifest" >"$manifest"
    ls -l "$data/real-$family.rec.gz"
done
