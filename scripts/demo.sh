#!/usr/bin/env bash
# The main job: sets up the machine, builds qorview, starts the bundled demo server on
# loopback and runs the viewer against it, then shows the viewer's connection log.
# With a display (DISPLAY or WAYLAND_DISPLAY) the viewer opens its window on the demo
# server's animated desktop and runs until the user closes it; without one it runs
# headless for three seconds and leaves the last image it showed in build/demo/screen.ppm.
# QORVIEW_PRESENTER=headless|qt overrides the choice.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/as-root.sh"
"$here/scripts/build.sh" "$here/build"

bin="$here/build"
run="$here/build/demo"
rm -rf "$run"
mkdir -p "$run"
cd "$run"

# The viewer's diagnostic log writes only what Share.ini lets through: here the
# handshake's milestones, into viewer.log.
printf '[Generale]\n[Viewer]\nFileName=viewer\nDebugMode=5\n' >"$run/Share.ini"

# The demo keeps its settings beside it, so the user's own are not touched.
export QORVIEW_USER_REGISTRY="$run/user.reg"
export QORVIEW_MACHINE_REGISTRY="$run/machine.reg"
passphrase='Qv7!pR2#kT'
password='demo'
password_text="$(printf '%s' "$password" | "$bin/tools/qorview-credtext" --passphrase "$passphrase" --password-only -)"
printf '[Software\\Varlo\\Tessaron]\n"CredentialPassphrase"="%s"\n"Password"="%s"\n' \
    "$passphrase" "$password_text" >"$QORVIEW_MACHINE_REGISTRY"

# A window needs a viewer built with the Qt presenter; otherwise the demo stays headless
# (and ends by itself) even on a desktop.
windowed=0
# (the Qt presenter is the module beside the executable)
if [ -f "$bin/app/qorview-qt.so" ] &&
    { [ "${QORVIEW_PRESENTER:-}" = qt ] ||
        { [ "${QORVIEW_PRESENTER:-}" != headless ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }; }; then
    windowed=1
fi
# In a window the demo lasts until the user closes it; headless it lasts three seconds.
hold=(--hold-ms 3000)
[ "$windowed" = 1 ] && hold=()
"$bin/tools/qorview-demo-server" --port 0 --port-file "$run/port" --password "$password" \
    "${hold[@]}" --once >"$run/server.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
    [ -s "$run/port" ] && break
    sleep 0.1
done
port="$(cat "$run/port")"

echo "demo server listening on 127.0.0.1:$port"
[ "$windowed" = 1 ] && echo "the viewer's window shows the demo desktop; close it to end the demo (F8: system menu)"
set +e
QORVIEW_DUMP_IMAGE="$run/screen.ppm" "$bin/app/qorview" -connect 127.0.0.1 -port "$port" -user "a#Demo#User*"
code=$?
set -e
wait "$server" 2>/dev/null || true
echo "--- demo server ---"
cat "$run/server.out"
echo "--- viewer.log (the session; per-message lines left out here) ---"
tr -d '\r' <"$run/viewer.log" | grep -v -e '^$' -e ' reading [0-9]* bytes$' -e ' writing [0-9]* bytes$' \
    -e 'Read a [0-9]*-byte string$' -e 'Request incremental update$' | head -n 60 || true
echo "--- qorview.log (the connection strategy and its sockets) ---"
cat "$run/qorview.log"
echo "--- registry (HKEY_CURRENT_USER) ---"
cat "$QORVIEW_USER_REGISTRY" 2>/dev/null || true
[ -s "$run/screen.ppm" ] && echo "the viewer's last image: $run/screen.ppm"
echo "qorview exited with code $code"
exit "$code"
