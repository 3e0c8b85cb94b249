#!/bin/bash
# Exports an impulse at one second through a plug-in module in Ardour 7, headless, and prints
# where the output starts and whether it carries a room (energy after the first 5 ms) or only the
# unchanged impulse. Ardour is not a dependency of the project: install it by hand
# (apt-get install ardour) to run this.
#   export_check.sh <label> <module: .so (VST2) or .vst3> [plug-in name]
set -eu
label=$1
module=$(realpath "$2")
name=${3:-"Kelm - Lunvaset"}
here=$(dirname "$(realpath "$0")")
work=${WORK:-/tmp/ardour-export-check}/$label
rm -rf "$work" && mkdir -p "$work/home/.config/ardour7/scripts" "$work/home/.lxvst" "$work/home/.vst3"
cp "$here/impulse_once.lua" "$work/home/.config/ardour7/scripts/"
export HOME=$work/home LXVST_PATH=$work/home/.lxvst LD_LIBRARY_PATH=/usr/lib/ardour7
if [[ $module == *.vst3 ]]; then
    format=VST3
    ln -s "$module" "$HOME/.vst3/"
    /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/$(basename "$module")" > "$work/scan.log" 2>&1
else
    format=LXVST
    ln -s "$module" "$HOME/.lxvst/"
    /usr/lib/ardour7/ardour-vst-scanner -f "$HOME/.lxvst/$(basename "$module")" > "$work/scan.log" 2>&1
fi
unset LD_LIBRARY_PATH
ardour7-lua "$here/session.lua" "$work/session" "$format" "$name" > "$work/session.log" 2>&1
# The session range: three seconds from the start, in superclock ticks (282240000 a second).
sed -i 's|<Locations/>|<Locations><Location id="90001" name="session" start="a0" end="a846720000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>|' \
    "$work/session/imp.ardour"
ardour7-export -b float -o "$work/out.wav" "$work/session" imp > "$work/export.log" 2>&1
echo -n "$label $format: "
python3 "$here/analyse_export.py" "$work/out.wav"
