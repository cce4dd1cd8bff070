#!/usr/bin/env bash
# Opens KIVO.exe's window under wine on a private X server and takes pictures of it: the window
# as it starts, then connected to the device emulator (wine's COM1) with live plots, then closes
# it the way a user does (a close message) and expects exit code 0. Run it through wine.sh:
#   scripts/wine.sh scripts/wine-window.sh <Windows build folder> <emulator executable> <picture folder>
# The pictures: window.png, connected.png, monitor.png (the load table of the FPS overlay), and
# the dialogs and what follows them.
# Exit code 1 when the window does not appear, shows nothing, or does not end cleanly.
set -uo pipefail
[ "${KIVO_WINE_SANDBOX:-}" = 1 ] || { echo "wine-window.sh: start it through scripts/wine.sh" >&2; exit 2; }
build=$(cd "$1" && pwd)
emulator=$(realpath "$2")
mkdir -p "$3"
pictures=$(cd "$3" && pwd)
kivo=$build/Viewer/KIVO.exe

work=$build/wine-window
rm -rf "$work"
mkdir -p "$work/ports"
link=$work/ports/COM1
xvfb_pid=
emulator_pid=
kivo_pid=
stop() {
  local pid
  for pid in $kivo_pid $emulator_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap stop EXIT
failed() {
  echo "wine-window.sh: $*" >&2
  exit 1
}

# wait_until <command...>: true once the command succeeds, false after 5 s.
wait_until() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# A display number nobody else uses, chosen by the server itself.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until test -s "$work/display" || failed "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")

"$emulator" --link "$link" --power-mode HR --osr 1024 >"$work/emulator.log" 2>&1 &
emulator_pid=$!
wait_until test -e "$link" || failed "the emulator made no link"
# Wine's mount manager reads the port setting when the server starts.
"$WINE" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$link" /f >/dev/null 2>&1
"$WINESERVER" -k >/dev/null 2>&1
"$WINESERVER" -w >/dev/null 2>&1
"$WINESERVER" -p 2>/dev/null

# click <x> <y>: a click the window takes however slowly it draws. Dear ImGui reads the pointer's
# place once a frame, and a button needs it there in the frame of the press and in that of the
# release; a busy machine draws a frame in a few hundred ms. Ends away from every control, so
# that no tooltip covers a picture.
click() {
  xdotool mousemove "$1" "$2"
  sleep 0.5
  xdotool mousedown 1
  sleep 0.5
  xdotool mouseup 1
  sleep 0.5
  xdotool mousemove 1000 1075
}

# shot <name> [crop]: the whole screen, or a part of it.
shot() {
  xwd -root -silent | convert xwd:- ${2:+-crop "$2"} "png:$pictures/$1.png"
}

# waits until the window with this title is there; its X11 window id on stdout.
window_named() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

(cd "$build/Viewer" && exec "$WINE" "$kivo") >"$work/kivo.log" 2>&1 &
kivo_pid=$!
start=$(date +%s%N)
window_named "ZAV Viewer 2.0" >/dev/null || failed "no window \"ZAV Viewer 2.0\" within 30 s"
# The first frames follow the window; wait until they are drawn (a black screen is not).
for _ in $(seq 100); do
  colours=$(xwd -root -silent | convert xwd:- -format %k info:)
  [ "${colours:-0}" -gt 16 ] && break
  sleep 0.2
done
[ "${colours:-0}" -gt 16 ] || failed "the window shows nothing"
echo "window drawn $((($(date +%s%N) - start) / 1000000)) ms after the start ($colours colours)"
shot window

# Connect at the top left of the settings window ("COM 1" is the only port and preselected).
click 50 125
sleep 8
shot connected
xdotool mousemove 1870 60
sleep 2
shot monitor 900x260+1020+0

# Clicks OK of the popup on screen: its row lies at the same height for every popup of two
# lines, its place across follows the popup's width; the button has the theme's colour.
click_ok() {
  local x
  x=$(xwd -root -silent | convert xwd:- -crop 1920x1+0+591 txt:- | grep -m1 '#237A5B' | cut -d, -f1)
  [ -n "$x" ] || failed "no OK button of a popup"
  click $((x + 20)) 591
  sleep 1
}

# dialog <title> <picture> <file>: waits for the dialog, takes its picture (the root window's
# picture shows wine's dialogs black), then chooses the file by typing its whole name over the
# one offered, which the dialog shows selected.
dialog() {
  local id
  id=$(window_named "$1") || failed "no dialog \"$1\""
  sleep 2
  xwd -id "$id" -silent | convert xwd:- "png:$pictures/$2.png"
  xdotool windowfocus "$id" 2>/dev/null
  xdotool type "Z:${3//\//\\}"
  xdotool key Return
  sleep 1
  # The first click after a dialog only gives the window back its focus: on a title bar.
  xdotool mousemove 1200 34 click 1
  sleep 0.5
}

# The recording folder from the shell's folder picker; a short recording must land in it.
mkdir -p "$work/recordings"
click 571 100
dialog "Recording Path" folder-dialog "$work/recordings"
# Start Recording, then Stop Recording at the same place.
click 571 129
sleep 3
click 571 129
sleep 2
shot recorded
recording=$(find "$work/recordings" -name '*.csv' -size +0 | head -1)
[ -n "$recording" ] || failed "no recording in the folder chosen in the folder picker"
echo "recording into the picked folder: $(basename "$recording"), $(wc -l <"$recording") lines"
click_ok

# The export's save dialog: a name typed without extension gets ".csv".
click 811 129
dialog "Save CSV File" save-dialog "$work/export"
wait_until test -s "$work/export.csv" || failed "no export.csv after the save dialog"
sleep 3
rows=$(wc -l <"$work/export.csv")
[ "$rows" -gt 1000 ] || failed "export.csv has $rows lines"
echo "export through the save dialog: export.csv with $rows lines"
shot exported
click_ok

# The firmware's open dialog: a file that is no firmware image is refused with a popup.
head -c 4096 /dev/zero >"$work/zeros.bin"
click 73 183
dialog "Choose image" open-dialog "$work/zeros.bin"
sleep 2
shot firmware-refused
# The popup that refuses the file; without it the dialog gave no path.
click_ok

# A close message to the window, as its close button sends.
"$WINE" taskkill /im KIVO.exe >/dev/null 2>&1
code=
for _ in $(seq 300); do
  if ! kill -0 "$kivo_pid" 2>/dev/null; then
    wait "$kivo_pid"
    code=$?
    kivo_pid=
    break
  fi
  sleep 0.1
done
[ -n "$code" ] || failed "the window did not end within 30 s of the close request"
[ "$code" -eq 0 ] || failed "KIVO.exe ended with $code"
echo "window closed, exit code 0; pictures in $pictures"
