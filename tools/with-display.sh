#!/usr/bin/env bash
# Runs a command on a private X server: Xvfb plus a small window manager (openbox) on the same
# display. JUCE windows need the window manager's _NET_* atoms; on a bare Xvfb they fail with
# BadAtom. The display number is the first free one from 90 up; both servers are stopped when
# the command ends, however it ends.
#   tools/with-display.sh <command> [arguments...]
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 <command> [arguments...]" >&2
    exit 2
fi
for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing; run tools/install-deps.sh" >&2
        exit 2
    fi
done

xvfb_pid=""
openbox_pid=""
work_dir="$(mktemp -d)"
cleanup() {
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$openbox_pid" ] && wait "$openbox_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb takes the display's lock file itself, so two scripts racing for one number cannot both
# get it: the loser's Xvfb exits and it tries the next number.
display_number=""
for candidate in $(seq 90 189); do
    [ -e "/tmp/.X${candidate}-lock" ] && continue
    Xvfb ":$candidate" -screen 0 1920x1200x24 -nolisten tcp -noreset </dev/null \
        >"$work_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        if [ -S "/tmp/.X11-unix/X$candidate" ] && xprop -display ":$candidate" -root >/dev/null 2>&1; then
            display_number="$candidate"
            break
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$display_number" ] && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
done
if [ -z "$display_number" ]; then
    echo "$0: could not start Xvfb" >&2
    cat "$work_dir/xvfb.log" >&2 || true
    exit 1
fi
export DISPLAY=":$display_number"

openbox --sm-disable </dev/null >"$work_dir/openbox.log" 2>&1 &
openbox_pid=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        break
    fi
    sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
