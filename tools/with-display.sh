#!/usr/bin/env bash
# Runs a command on a private headless X display with a window manager:
#   tools/with-display.sh <command> [arguments...]
# Starts Xvfb on a display number it picks itself (so several runs side by side never collide),
# with a cookie of its own, then openbox on it; waits until both are up, runs the command with
# DISPLAY and XAUTHORITY set, and stops both again however the command ends. Exits with the
# command's status. A bare Xvfb is not enough for the framework's windows: without a window
# manager they fail with BadAtom.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 <command> [arguments...]" >&2
    exit 2
fi

for tool in Xvfb openbox xauth xprop mcookie; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-display: $tool is missing (tools/install-deps.sh installs it)" >&2
        exit 2
    fi
done

work_dir="$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX")"
xvfb_pid=""
openbox_pid=""

stop_process() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    stop_process "$openbox_pid"
    stop_process "$xvfb_pid"
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A cookie for whichever display the server picks: an entry of any address family ("ffff") with
# no display number matches every display.
export XAUTHORITY="$work_dir/Xauthority"
printf 'ffff 0000  0000  0012 %s 0010 %s\n' "$(printf 'MIT-MAGIC-COOKIE-1' | od -An -tx1 | tr -d ' \n')" \
    "$(mcookie)" | xauth -q -f "$XAUTHORITY" nmerge - 2>/dev/null
[ -s "$XAUTHORITY" ] || { echo "with-display: xauth wrote no cookie" >&2; exit 1; }

# Xvfb writes the display number it took to the given descriptor once it accepts connections.
display_file="$work_dir/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$display_file" </dev/null >"$work_dir/xvfb.log" 2>&1 &
xvfb_pid=$!

for _ in $(seq 600); do
    [ -s "$display_file" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-display: Xvfb did not start:" >&2
        cat "$work_dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -s "$display_file" ]; then
    echo "with-display: Xvfb did not report a display within 30 s" >&2
    exit 1
fi
export DISPLAY=":$(tr -dc '0-9' <"$display_file")"

openbox --sm-disable </dev/null >"$work_dir/openbox.log" 2>&1 &
openbox_pid=$!
# The window manager is up once it has announced itself on the root window.
for _ in $(seq 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        break
    fi
    if ! kill -0 "$openbox_pid" 2>/dev/null; then
        echo "with-display: openbox did not start:" >&2
        cat "$work_dir/openbox.log" >&2
        exit 1
    fi
    sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "with-display: openbox did not come up within 30 s" >&2
    exit 1
fi

status=0
"$@" || status=$?
exit "$status"
