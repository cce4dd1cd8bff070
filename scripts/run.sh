#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the arguments given, in the
# folder it was called from (a relative file name in the arguments means what it means there).
#   ./scripts/run.sh --demo   starts the device emulator on port COM200 of the port folder, then
#                             the window; choose "COM 200" and click "Connect". The emulator
#                             ends with the window.
# When nothing changed since the last build through this script (no file of the checkout, no
# Debian package), the program starts at once, without the package check and the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"

# The time the last build of these targets through this script began.
program_stamp="$build/run.sh-KIVO.stamp"
targets=(KIVO)
stamp=$program_stamp
if [ "${1:-}" = "--demo" ]; then
  targets+=(zav-emulator)
  stamp="$build/run.sh-demo.stamp"
fi

# True when that build began after every change: to a file or folder of the checkout (a
# folder's time covers a file added or removed), and to the installed packages.
up_to_date() {
  [ -f "$stamp" ] && [ -x "$build/Viewer/KIVO" ] || return 1
  [ "${1:-}" != "--demo" ] || [ -x "$build/tools/emulator/zav-emulator" ] || return 1
  [ /var/lib/dpkg/status -ot "$stamp" ] || return 1
  [ -z "$(find "$root" \( -path "$root/build" -o -path "$root/.git" \) -prune -o \
    -newer "$stamp" -print -quit)" ]
}

if ! up_to_date "$@"; then
  "$root/scripts/install-deps.sh" >&2
  mkdir -p "$build"
  # Taken before the build reads any source, so that a change made during it counts as newer.
  began="$stamp.began"
  : >"$began"
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" --target "${targets[@]}" >&2)
  mv "$began" "$stamp"
  # The demo's build holds the program's too.
  if [ "$stamp" != "$program_stamp" ]; then touch -r "$stamp" "$program_stamp"; fi
fi

if [ "${1:-}" != "--demo" ]; then
  exec "$build/Viewer/KIVO" "$@"
fi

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

"$build/tools/emulator/zav-emulator" --link "$link" --power-mode HR --osr 1024 --demo &>/dev/null &
emulator=$!
trap 'kill "$emulator" 2>/dev/null; wait "$emulator" 2>/dev/null || true' EXIT INT TERM
for _ in $(seq 50); do
  [ -e "$link" ] && break
  sleep 0.1
done
"$build/Viewer/KIVO"
