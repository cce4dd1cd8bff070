#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the arguments given.
#   ./scripts/run.sh --demo   starts the device emulator on port COM200 of the port folder, then
#                             the window; choose "COM 200" and click "Connect". The emulator
#                             ends with the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh >&2
cmake --preset release >/dev/null

if [ "${1:-}" != "--demo" ]; then
  cmake --build --preset release -j "$(nproc)" --target KIVO >&2
  exec "$root/build/release/Viewer/KIVO" "$@"
fi

cmake --build --preset release -j "$(nproc)" --target KIVO zav-emulator >&2
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
port_dir="${KIVO_PORT_DIR:-$data_home/KIVO/Ports}"
mkdir -p "$port_dir"
link="$port_dir/COM200"
if [ -e "$link" ] || [ -L "$link" ]; then
  # Another demo may be running; never take over a real device's entry.
  if [ ! -L "$link" ] || [ -e "$link" ]; then
    echo "run.sh: $link is in use; end the other demo or remove it" >&2
    exit 1
  fi
  rm -f "$link"
fi

"$root/build/release/tools/emulator/zav-emulator" --link "$link" --power-mode HR --osr 1024 --demo &>/dev/null &
emulator=$!
trap 'kill "$emulator" 2>/dev/null; wait "$emulator" 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do
  [ -e "$link" ] && break
  sleep 0.1
done
"$root/build/release/Viewer/KIVO"
