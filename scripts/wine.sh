#!/usr/bin/env bash
# Runs a command with wine prepared for the Windows build's tests:
#  - a private prefix under build/ (created once, about 15 s, then reused),
#  - a private mount namespace in which every /dev/ttyS* is an empty file, so nothing started
#    here can open a real serial port or the machine's console,
#  - a wineserver of its own inside that namespace, ended with the command.
# The command finds wine through $WINE and $WINESERVER.
#   KIVO_WINEPREFIX=<dir>   the prefix (default build/wine-prefix); one run per prefix at a time,
#                           since each ends any other server of its prefix
# Example: scripts/wine.sh sh -c '"$WINE" build/windows/Viewer/KIVO.exe --help | cat'
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

export WINEPREFIX=${KIVO_WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=-all
# No prompts for the .NET and HTML runtimes, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver
export WINE WINESERVER

if [ "${KIVO_WINE_SANDBOX:-}" != 1 ]; then
  mkdir -p "$WINEPREFIX"
  # A server of this prefix running outside the namespace would open devices for us there.
  "$WINESERVER" -k >/dev/null 2>&1 || true
  unshare_options=(--mount --propagation private)
  if [ "$(id -u)" -ne 0 ]; then
    unshare_options=(--map-root-user "${unshare_options[@]}")
  fi
  exec env KIVO_WINE_SANDBOX=1 unshare "${unshare_options[@]}" "$0" "$@"
fi

# Inside the namespace: an empty file from a private tmpfs over each serial device.
mask=$(mktemp -d)
mount -t tmpfs -o size=64k,mode=0755 kivo-no-ports "$mask"
: >"$mask/empty"
for tty in /dev/ttyS*; do
  if [ -e "$tty" ]; then mount --bind "$mask/empty" "$tty"; fi
done

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine.sh: creating the prefix $WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1
  "$WINESERVER" -w
fi

# The server prints a dump of its objects when it ends; keep it out of the output.
"$WINESERVER" -p 2>/dev/null
finish() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  umount "$mask" 2>/dev/null || true
  rmdir "$mask" 2>/dev/null || true
}
trap finish EXIT
"$@"
