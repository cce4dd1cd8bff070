#!/usr/bin/env bash
# CPU use of the window with nothing to show (not connected), as a user without a GPU sees it:
# the real window under Xvfb with Mesa's software renderer (llvmpipe). Each build given is
# started in turn on the same display, left to settle, then measured; prints for each the CPU
# cores its process used (all its threads, the renderer's included), the median frame rate
# (from Mesa's HUD dump) and the machine's load. Give two builds to compare them in one run.
#   bench/window/idleCpu.sh [BUILD_DIR...]
#     BUILD_DIR   holds tests/KIVO_probe (default build/release):
#                 cmake --build --preset release --target KIVO_probe
# KIVO_IDLE_MEASURE (default 20) sets the seconds each build is measured; KIVO_IDLE_SIZE (default
# 1920x1080) the window's size, given with xdotool as a window manager would (a small window
# draws faster than the display refreshes, even in software).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
[ $# -eq 0 ] && set -- "$root/build/release"
measure="${KIVO_IDLE_MEASURE:-20}"
size="${KIVO_IDLE_SIZE:-1920x1080}"

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "idleCpu.sh: $tool is not installed" >&2; exit 1; }
done

tmp="$(mktemp -d)"
xvfb="" probe=""
cleanup() {
  for pid in $probe $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" &>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$tmp/display")"

# CPU time of the window's process so far, in clock ticks.
cpuTicks() {
  awk '{ print $14 + $15 }' "/proc/$probe/stat"
}

# The median of the HUD's samples after line $1.
medianFps() {
  tail -n +"$(($1 + 1))" "$tmp/hud/fps" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Starts the probe of build $1 from a fresh folder without imgui.ini, measures it, ends it.
measureBuild() {
  local build app cpu0 cpu1 from load
  build="$(cd "$1" && pwd)"
  rm -rf "$tmp/run"
  app="$tmp/run/app"
  mkdir -p "$app" "$tmp/run/work" "$tmp/run/data" "$tmp/run/ports" "$tmp/run/config" "$tmp/hud"
  rm -f "$tmp/hud/fps"
  cp "$build/tests/KIVO_probe" "$app/"
  cp -r "$root/Viewer/resources" "$app/resources"
  (
    cd "$tmp/run/work"
    exec env XDG_DATA_HOME="$tmp/run/data" KIVO_PORT_DIR="$tmp/run/ports" \
      XDG_CONFIG_HOME="$tmp/run/config" LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
      GALLIUM_HUD=.x1740.y70fps GALLIUM_HUD_DUMP_DIR="$tmp/hud" "$app/KIVO_probe"
  ) &>"$tmp/probe.log" &
  probe=$!
  for _ in $(seq 100); do
    xdotool search --name "^ZAV Viewer" windowsize "${size%x*}" "${size#*x}" &>/dev/null && break
    sleep 0.1
  done
  sleep 5
  kill -0 "$probe" 2>/dev/null || { echo "idleCpu.sh: the window of $build ended" >&2; exit 1; }
  from=$( [ -f "$tmp/hud/fps" ] && wc -l <"$tmp/hud/fps" || echo 0)
  cpu0=$(cpuTicks)
  sleep "$measure"
  cpu1=$(cpuTicks)
  load="$(uptime)"
  kill "$probe"
  wait "$probe" 2>/dev/null || true
  probe=""
  awk -v c=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" -v s="$measure" -v b="$build" \
    -v f="$(medianFps "$from")" -v l="${load#*load average:}" 'BEGIN {
      printf "%s: %.2f CPU s in %d s = %.2f cores, %s fps   load:%s\n", b, c / hz, s, c / hz / s, f, l }'
}

echo "window ${size}, not connected, ${measure} s each:"
for build in "$@"; do
  measureBuild "$build"
done
