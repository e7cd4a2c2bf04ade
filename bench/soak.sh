#!/usr/bin/env bash
# Long runs of the viewer, not part of the test command:
#   long      one session of the real qorview binary, for --minutes (60), on an Xvfb
#             display through the Qt presenter, against qorview-soak-server (every encoding,
#             the server's clipboard text every 2 s) while xclip copies a new text on the
#             display every 5 s; resident memory, threads and open files sampled every
#             minute.
#   sessions  --sessions (200) sessions one after another in one process
#             (qorview-soak-sessions), sampled after each.
#   all       both, one after the other.
# Everything runs under nice -n 10. Figures and logs go to --out (default
# ./soak-<UTC time>); each part ends with a summary line and says FLAT or GROWTH.
#
# --resize-every N gives the long run a new desktop size every N frames (0: never; by
# default 3000, about five minutes), which moves resident memory in steps of its own.
#
#   bench/soak.sh [long|sessions|all] [--build DIR] [--minutes N] [--sessions N]
#                 [--resize-every FRAMES] [--out DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-all}"
[ $# -gt 0 ] && shift
build="$here/build"
minutes=60
sessions=200
resize=3000
out="$PWD/soak-$(date -u +%Y%m%d-%H%M%S)"
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --minutes) minutes="$2"; shift 2 ;;
        --sessions) sessions="$2"; shift 2 ;;
        --resize-every) resize="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
case "$mode" in long|sessions|all) ;; *) echo "soak.sh: unknown mode $mode" >&2; exit 2 ;; esac
build="$(cd "$build" && pwd)"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
ninja -C "$build" qorview qorview-qt.so qorview-soak-server qorview-soak-sessions >/dev/null

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to 10 s for the file $1 to be written.
wait_for_file() {
    for _ in $(seq 100); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# Starts the soak server with the given extra arguments; sets server_pid and port.
start_server() {
    local log="$1"
    shift
    rm -f "$out/port"
    nice -n 10 "$build/bench/soak/qorview-soak-server" --port-file "$out/port" "$@" >"$log" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    wait_for_file "$out/port"
    port="$(cat "$out/port")"
}

# One line for the process: seconds rss_kb threads fds.
sample() {
    local pid="$1" start="$2" rss threads fds
    rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")"
    threads="$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")"
    fds="$(ls "/proc/$pid/fd" | wc -l)"
    echo "$(($(date +%s) - start)) $rss $threads $fds"
}

run_long() {
    local dir="$out/long" display
    mkdir -p "$dir/run"
    chmod 700 "$dir/run"
    # Xvfb tells its display number on the descriptor given.
    nice -n 10 Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" \
        >"$dir/xvfb.log" 2>&1 &
    pids+=("$!")
    wait_for_file "$dir/display"
    display=":$(tr -d '\n' <"$dir/display")"
    start_server "$dir/server.log" --status-ms 60000 --resize-every "$resize"
    (
        cd "$dir/run"
        exec env DISPLAY="$display" QORVIEW_PRESENTER=qt XDG_RUNTIME_DIR="$dir/run" \
            QORVIEW_USER_REGISTRY="$dir/run/user.reg" \
            QORVIEW_MACHINE_REGISTRY="$dir/run/machine.reg" \
            nice -n 10 "$build/app/qorview" -connect 127.0.0.1 -port "$port" -user x#soak
    ) >"$dir/viewer.log" 2>&1 &
    local viewer=$!
    pids+=("$viewer")
    # The desktop's side of the clipboard: a new text every 5 s, and what is there read
    # back every 30 s (the server's texts start "soak clipboard").
    (
        n=0
        while kill -0 "$viewer" 2>/dev/null; do
            n=$((n + 1))
            printf 'desktop copy %d\nsecond line\n' "$n" |
                DISPLAY="$display" timeout 10 xclip -selection clipboard -i -quiet \
                    >/dev/null 2>&1 &
            sleep 5
            if [ $((n % 6)) -eq 0 ]; then
                echo "$(date -u +%H:%M:%S) $(DISPLAY="$display" timeout 5 xclip \
                    -selection clipboard -o 2>/dev/null | head -c 40 | tr '\n' '|')"
            fi
        done
    ) >"$dir/clipboard.log" 2>&1 &
    pids+=("$!")

    # The first sample once the viewer has connected and drawn.
    sleep 10
    local start
    start="$(date +%s)"
    echo "seconds rss_kb threads fds" >"$dir/samples.txt"
    for minute in $(seq 0 "$minutes"); do
        if ! kill -0 "$viewer" 2>/dev/null; then
            echo "the viewer ended early (minute $minute)" | tee -a "$dir/samples.txt"
            break
        fi
        sample "$viewer" "$start" >>"$dir/samples.txt"
        [ "$minute" -lt "$minutes" ] && sleep $((start + 60 * (minute + 1) - $(date +%s)))
    done
    kill "$viewer" 2>/dev/null || true
    sleep 2
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    summarise_long "$dir/samples.txt" | tee "$dir/summary.txt" || true
    grep -E "ended|failed" "$dir/server.log" | tail -n 1 | tee -a "$dir/summary.txt" || true
    echo "server texts seen on the display: $(grep -c 'soak clipboard' "$dir/clipboard.log")" \
        "of $(wc -l <"$dir/clipboard.log") reads" | tee -a "$dir/summary.txt"
}

# After the first five minutes: resident memory never 5 % above its value then (a drop,
# such as memory handed back after a size change, is not growth), and threads and files
# never above theirs. The spread (max - min) is printed beside it.
summarise_long() {
    awk 'NR > 1 && NF == 4 {
            n++; t[n] = $1; r[n] = $2; th[n] = $3; fd[n] = $4
        }
        END {
            if (n < 7) { print "too few samples: " n; exit 1 }
            base = 6  # the sample at five minutes (the first is at 0)
            lo = hi = r[base]; tlo = thi = th[base]; flo = fhi = fd[base]
            for (i = base; i <= n; i++) {
                if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i]
                if (th[i] < tlo) tlo = th[i]; if (th[i] > thi) thi = th[i]
                if (fd[i] < flo) flo = fd[i]; if (fd[i] > fhi) fhi = fd[i]
            }
            spread = 100 * (hi - lo) / r[base]
            printf "long: %d samples over %d s; rss_kb first=%d at5min=%d last=%d " \
                   "min=%d max=%d spread=%.1f%%; threads %d..%d (start %d); fds %d..%d (start %d)\n",
                   n, t[n], r[1], r[base], r[n], lo, hi, spread, tlo, thi, th[1], flo, fhi, fd[1]
            ok = hi <= 1.05 * r[base] && thi <= th[base] && fhi <= fd[base]
            print ok ? "long: FLAT" : "long: GROWTH"
        }' "$1"
}

run_sessions() {
    local dir="$out/sessions"
    mkdir -p "$dir"
    start_server "$dir/server.log" --status-ms 3600000
    local code=0
    nice -n 10 "$build/bench/soak/qorview-soak-sessions" "$port" "$sessions" 1000 \
        >"$dir/samples.txt" 2>"$dir/stderr.txt" || code=$?
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    {
        tail -n 1 "$dir/samples.txt"
        echo "sessions: the server saw $(grep -c 'ended' "$dir/server.log") sessions end," \
            "$(grep -c 'cuts_received=[1-9]' "$dir/server.log") with the viewer's clipboard text"
        awk '$1 ~ /^[0-9]+$/ && $1 > 0 { n++; r[n] = $2; th[n] = $3; fd[n] = $4 }
            END {
                if (n < 20) { print "sessions: too few"; exit }
                base = 11; hi = r[base]; tmax = th[base]; fmax = fd[base]
                for (i = base; i <= n; i++) {
                    if (r[i] > hi) hi = r[i]; if (th[i] > tmax) tmax = th[i]; if (fd[i] > fmax) fmax = fd[i]
                }
                ok = (hi - r[base]) * 100 <= 5 * r[base] && tmax <= th[base] && fmax <= fd[base]
                print ok ? "sessions: FLAT" : "sessions: GROWTH"
            }' "$dir/samples.txt"
        [ "$code" -eq 0 ] || echo "sessions: the program ended with $code"
    } | tee "$dir/summary.txt"
}

case "$mode" in
    long) run_long ;;
    sessions) run_sessions ;;
    all) run_long; run_sessions ;;
esac
echo "figures in $out"
