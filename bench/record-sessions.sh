#!/usr/bin/env bash
# Records the whole-process benchmark's sessions: for each encoding family, a stock RFB
# server (x11vnc) shares an Xvfb display on which qorview-scene makes its 30 changes,
# and the real qorview, headless, watches through qorview-recproxy, which makes the
# server answer in that family and writes bench/data/real-<family>.rec.gz. The viewer's
# final image must equal the screen (within JPEG's loss for tight-jpeg); its digest goes
# to bench/data/real-sessions.txt, the reference every replay is checked against.
#
#   bench/record-sessions.sh [BUILD_DIR] [FAMILY...]
#
# BUILD_DIR defaults to ./build (it needs the targets qorview, qorview-scene,
# qorview-recproxy and qorview-wholebench). With no family, all seven are recorded.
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
for program in Xvfb x11vnc; do
    if ! command -v "$program" >/dev/null; then
        echo "$program is not installed; as root: apt-get install -y ${program,,}" \
            "(Debian packages xvfb and x11vnc)" >&2
        exit 1
    fi
done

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

    x11vnc -display ":$display" -autoport 15900 -localhost -nopw -once -quiet -ncache 0 \
        -noxrecord -noscrollcopyrect -rfbversion 3.3 >"$run/x11vnc.out" 2>"$run/x11vnc.err" &
    server_pid=$!
    pids+=($server_pid)
    await "$run/x11vnc.out" 10 '^PORT='
    server_port="$(sed -n 's/^PORT=//p' "$run/x11vnc.out")"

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
