#!/usr/bin/env bash
# Frames per second of the four plots as a user without a GPU sees them: the real window under
# Xvfb with Mesa's software renderer (llvmpipe), against the device emulator at the top rate,
# in one run. First every plot at its default view (1000 samples); then, after 60 s of samples,
# every plot at 50000000 samples, zoomed out over the whole session. Prints for each view the
# median frame rate (from Mesa's HUD dump) and the CPU time a frame of the window's process
# (the renderer's threads included), the ratio of the two frame rates and the machine's load.
# On a busy machine the frame rate follows the load; the CPU time a frame is what a view costs.
#   bench/window/plotFrameRate.sh [--demo] [BUILD_DIR]
#     --demo      the emulator's demo signal instead of its test pattern
#     BUILD_DIR   holds KIVO_probe, zav-emulator and kivo_close_window (default build/release):
#                 cmake --build --preset release --target KIVO_probe zav-emulator kivo_close_window
# KIVO_FPS_SECONDS (default 60) sets the seconds of samples before zooming out, and
# KIVO_FPS_MEASURE (default 20) the seconds each view is measured. With KIVO_FPS_SHOTS set to a
# folder, a screenshot of each view is kept there (default.png, zoomed.png) with the HUD's
# samples (fps).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
signal=()
if [ "${1:-}" = "--demo" ]; then
  signal=(--demo)
  shift
fi
build="$(cd "${1:-$root/build/release}" && pwd)"
seconds="${KIVO_FPS_SECONDS:-60}"
measure="${KIVO_FPS_MEASURE:-20}"
title="ZAV Viewer 2.0"
windows=("Current" "Voltage 0" "Voltage 1" "Voltage 2")

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "plotFrameRate.sh: $tool is not installed" >&2; exit 1; }
done

tmp="$(mktemp -d)"
xvfb="" emulator="" probe=""
cleanup() {
  for pid in $probe $emulator $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

mkdir -p "$tmp/app" "$tmp/work" "$tmp/data" "$tmp/ports" "$tmp/config" "$tmp/hud"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" &>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
display=":$(head -n1 "$tmp/display")"
export DISPLAY="$display"

"$build/tools/emulator/zav-emulator" --link "$tmp/ports/COM200" --power-mode HR --osr 128 \
  --no-pacing "${signal[@]}" &>/dev/null &
emulator=$!
for _ in $(seq 100); do
  [ -e "$tmp/ports/COM200" ] && break
  sleep 0.1
done

# A fresh copy beside its resources, started in a folder without imgui.ini.
cp "$build/tests/KIVO_probe" "$tmp/app/"
cp -r "$root/Viewer/resources" "$tmp/app/resources"
layout="$tmp/layout.txt"
(
  cd "$tmp/work"
  exec env XDG_DATA_HOME="$tmp/data" KIVO_PORT_DIR="$tmp/ports" XDG_CONFIG_HOME="$tmp/config" \
    LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
    GALLIUM_HUD=.x1740.y70fps GALLIUM_HUD_DUMP_DIR="$tmp/hud" \
    "$tmp/app/KIVO_probe" --connect COM200 --layout "$layout"
) &>"$tmp/probe.log" &
probe=$!

# The centre of the text run `text` inside window `window` of the last layout dump.
textIn() {
  [ -f "$layout" ] || return 1
  awk -F'\t' -v w="$1" -v t="$2" '
    $1 == w && NF == 5 { wx = $2; wy = $3; ww = $4; wh = $5; found = 1 }
    $1 == "text" && $6 == t { n++; X[n] = $2 + $4 / 2; Y[n] = $3 + $5 / 2 }
    END {
      if (!found) exit 1
      for (i = 1; i <= n; i++)
        if (X[i] >= wx && X[i] < wx + ww && Y[i] >= wy && Y[i] < wy + wh) {
          printf "%d %d\n", X[i], Y[i]; exit 0
        }
      exit 1
    }' "$layout"
}

waitForText() {
  for _ in $(seq 600); do
    textIn "$1" "$2" >/dev/null && return 0
    kill -0 "$probe" 2>/dev/null || { echo "plotFrameRate.sh: the window ended" >&2; exit 1; }
    sleep 0.1
  done
  echo "plotFrameRate.sh: \"$2\" did not show in \"$1\"" >&2
  exit 1
}

samplesSoFar() {
  [ -f "$tmp/hud/fps" ] && wc -l <"$tmp/hud/fps" || echo 0
}

# The median of the HUD's samples from line $1 + 1 to line $2.
median() {
  sed -n "$(($1 + 1)),$2p" "$tmp/hud/fps" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The mean of the HUD's samples from line $1 + 1 to line $2.
mean() {
  sed -n "$(($1 + 1)),$2p" "$tmp/hud/fps" | awk '{ s += $1 } END { print NR ? s / NR : 0 }'
}

# CPU time of the window's process so far (all its threads, the renderer's included), in clock
# ticks.
cpuTicks() {
  awk '{ print $14 + $15 }' "/proc/$probe/stat"
}

# Measures the view shown now for $measure seconds; prints the median frame rate and the CPU
# milliseconds per frame. A screenshot named $1 is kept when asked for.
measureView() {
  local from to cpu0 cpu1 start elapsed
  from=$(samplesSoFar)
  cpu0=$(cpuTicks)
  start=$(date +%s.%N)
  sleep "$measure"
  to=$(samplesSoFar)
  cpu1=$(cpuTicks)
  elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
  if [ -n "${KIVO_FPS_SHOTS:-}" ]; then
    mkdir -p "$KIVO_FPS_SHOTS"
    xwd -root -silent | /usr/bin/convert xwd:- "$KIVO_FPS_SHOTS/$1.png" || true
  fi
  echo "$(median "$from" "$to") $(awk -v c=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" \
    -v f="$(mean "$from" "$to")" -v t="$elapsed" 'BEGIN { printf "%.1f", 1000 * c / hz / (f * t) }')"
}

setSamples() {
  local at x y
  at=$(textIn "$1" "1000") || { echo "plotFrameRate.sh: no \"1000\" in \"$1\"" >&2; exit 1; }
  read -r x y <<<"$at"
  # Dear ImGui 1.86 drops a key pressed and released within one frame: keys are held.
  xdotool mousemove "$x" "$y" sleep 0.3 click 1 sleep 0.3 \
    keydown ctrl+a sleep 0.25 keyup ctrl+a type --delay 100 "$2"
  xdotool keydown Return sleep 0.25 keyup Return sleep 0.3
}

waitForText "Settings" "Disconnect"
connected=$SECONDS
for window in "${windows[@]}"; do
  waitForText "$window" "1000"
done

sleep 5
load_default="$(uptime)"
result_default=$(measureView default)

sleep $((seconds - (SECONDS - connected) > 0 ? seconds - (SECONDS - connected) : 0))
for window in "${windows[@]}"; do
  setSamples "$window" 50000000
done
sleep 5
for window in "${windows[@]}"; do
  if textIn "$window" "1000" >/dev/null; then
    echo "plotFrameRate.sh: \"$window\" still shows 1000 samples" >&2
  fi
done
load_zoomed="$(uptime)"
result_zoomed=$(measureView zoomed)

"$build/tests/kivo_close_window" "$display" "$title" >/dev/null || true
for _ in $(seq 100); do
  kill -0 "$probe" 2>/dev/null || break
  sleep 0.1
done

[ -n "${KIVO_FPS_SHOTS:-}" ] && cp "$tmp/hud/fps" "$KIVO_FPS_SHOTS/fps"
read -r fps_default cpu_default <<<"$result_default"
read -r fps_zoomed cpu_zoomed <<<"$result_zoomed"
echo "default view (1000 samples): $fps_default fps, $cpu_default ms CPU a frame   load:${load_default#*load average:}"
echo "zoomed out (50000000 samples, after ${seconds} s): $fps_zoomed fps, $cpu_zoomed ms CPU a frame   load:${load_zoomed#*load average:}"
awk -v a="$fps_default" -v b="$fps_zoomed" 'BEGIN { if (a > 0) printf "zoomed out / default: %.2f\n", b / a }'
