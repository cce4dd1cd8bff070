#!/usr/bin/env bash
# The Windows build's tests: the serial port class, the device link and the command-line mode
# of KIVO.exe under wine, against the device emulator running natively on a pty that wine
# reaches as COM1 (registry HKLM\Software\Wine\Ports). Run it through scripts/wine.sh:
#   scripts/wine.sh tests/windows/run.sh <Windows build folder> <emulator executable>
# Any failed check fails the run (exit code 1).
set -uo pipefail
[ "${KIVO_WINE_SANDBOX:-}" = 1 ] || { echo "run.sh: start it through scripts/wine.sh" >&2; exit 2; }
build=$(cd "$1" && pwd)
emulator=$(realpath "$2")
kivo=$build/Viewer/KIVO.exe
tests=$build/tests/windows/kivo_windows_test.exe

work=$build/wine-tests
rm -rf "$work"
mkdir -p "$work/ports"
link=$work/ports/COM1
failures=0
emulator_pid=

pass() { echo "  ok   $1"; }
fail() {
  echo "  FAIL $1"
  failures=$((failures + 1))
}

stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null
    wait "$emulator_pid" 2>/dev/null
    emulator_pid=
  fi
}
trap stop_emulator EXIT

# start_emulator <case name> <emulator options...>: a new device behind the link.
start_emulator() {
  local name=$1
  shift
  stop_emulator
  echo "== $name (emulator: $*)"
  "$emulator" --link "$link" "$@" >"$work/emulator-$name.log" 2>&1 &
  emulator_pid=$!
  for _ in $(seq 100); do
    [ -e "$link" ] && return 0
    sleep 0.05
  done
  fail "$name: the emulator made no link"
  return 1
}

# gtest <filter> [VAR=value...]: the test program's cases, with what it is told of the device.
gtest() {
  local filter=$1
  shift
  if env "$@" "$WINE" "$tests" --gtest_filter="$filter" --gtest_brief=1 >"$work/gtest.log" 2>&1; then
    pass "kivo_windows_test $filter"
  else
    fail "kivo_windows_test $filter"
    cat "$work/gtest.log"
  fi
}

# kivo <expected exit code> <expected output file or -> <arguments...>: KIVO.exe's command-line
# mode; its output must be the expected bytes (line ends included) unless "-" is given.
kivo() {
  local expected_code=$1 expected_output=$2
  shift 2
  local code=0
  "$WINE" "$kivo" "$@" >"$work/out.txt" 2>"$work/err.txt" || code=$?
  local what="KIVO.exe $*"
  if [ "$code" -ne "$expected_code" ]; then
    fail "$what: exit code $code, expected $expected_code"
    cat "$work/out.txt"
  elif [ "$expected_output" != - ] && ! cmp -s "$work/out.txt" "$expected_output"; then
    fail "$what: output differs"
    diff <(cat -A "$expected_output") <(cat -A "$work/out.txt")
  else
    pass "$what -> $code"
  fi
}

# expect_line <text>: the last KIVO.exe output holds this line (ending in CR LF).
expect_line() {
  if grep -qxF "$1"$'\r' "$work/out.txt"; then
    pass "  line: $1"
  else
    fail "  line missing: $1"
    cat -A "$work/out.txt"
  fi
}

lines() { printf '%s\r\n' "$@"; }

# kivo_without_output <expected exit code> <arguments...>: without standard output (and no
# console to attach to) nothing is printed, and the exit code is the same.
kivo_without_output() {
  local expected_code=$1
  shift
  local code=0
  "$WINE" "$kivo" "$@" >&- 2>/dev/null || code=$?
  if [ "$code" -eq "$expected_code" ]; then
    pass "KIVO.exe $* without standard output -> $code"
  else
    fail "KIVO.exe $* without standard output: exit code $code, expected $expected_code"
  fi
}

usage=(
  "ZAV Viewer 2.0 - command line mode (no window)"
  '  KIVO.exe --port COM<n> [--command "<SCPI>" ...] [--update <firmware.bin>]'
  "  --port COM<n>        serial port of the device (USB-C or optical converter), 2000000 baud (older firmware 921600, detected)"
  '  --command "<SCPI>"   sends a command and prints the answer, can be given several times'
  "  --update <file>      firmware update with the TELM updater (same procedure as in the window)"
  "  Commands run first, then the update. Exit code: 0 success, 1 error, 2 wrong arguments."
  "  Without arguments KIVO.exe opens its window as usual."
)
lines "${usage[@]}" >"$work/usage.txt"
lines "Unknown or incomplete argument: --bogus" "${usage[@]}" >"$work/bogus.txt"
lines "Unknown or incomplete argument: --port" "${usage[@]}" >"$work/port-last.txt"
lines "Error: no ZAV device answers on COM1 (2000000 and 921600 baud tried)." >"$work/no-device.txt"

# Wine reaches COM1 through the link; its mount manager reads the setting when it starts.
"$WINE" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$link" /f >/dev/null 2>&1
"$WINESERVER" -k >/dev/null 2>&1
"$WINESERVER" -w >/dev/null 2>&1
"$WINESERVER" -p 2>/dev/null

# The firmware image, written by the test program; the name is not ASCII on purpose.
image="$work/Gerät ü.bin"
"$WINE" "$tests" --write-firmware-image "Z:$image" || fail "writing the firmware image"
: >"$work/empty.bin"

echo "== no device"
gtest 'PortList.*:Platform.*:WindowSide.*'
kivo 0 "$work/usage.txt" --help
kivo 0 "$work/usage.txt" -h --port COM1 --command '*IDN?'
kivo 0 "$work/usage.txt" '/?'
kivo 2 "$work/bogus.txt" --help --bogus
kivo 2 "$work/port-last.txt" --command '*IDN?' --port
kivo 2 "$work/usage.txt" --port 3
kivo 2 "$work/usage.txt" --port COM300 --command '*IDN?'
kivo 2 "$work/usage.txt" --port Com1 --command '*IDN?'
kivo 1 "$work/no-device.txt" --port COM1 --command '*IDN?'
kivo_without_output 0 --help
kivo_without_output 2 --bogus

start_emulator rate-2000000-format-2 --baud 2000000 --sw V2.1 &&
  {
    gtest 'Serial.*:Cases/*' KIVO_TEST_PORT=1
    gtest 'Link.Identifies*' KIVO_TEST_FORMAT=2 KIVO_TEST_SW=V2.1
    kivo 0 - --port COM1 --command '*IDN?' --command ':CHAN:MGET'
    expect_line "*IDN? -> ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB"
    expect_line ":CHAN:MGET -> 0"
    kivo 1 - --port 1 --update "Z:$work/empty.bin"
    kivo 1 - --port com1 --update "Z:$work/nicht da ü.bin"
    expect_line "Error: The file Z:$work/nicht da ü.bin cannot be read."
  }

start_emulator rate-921600-format-1 --baud 921600 --sw V1.0 &&
  {
    gtest 'Link.Identifies*' KIVO_TEST_FORMAT=1 KIVO_TEST_SW=V1.0
    kivo 0 - --port COM1 --command '*IDN?'
    expect_line "*IDN? -> ZAV2-S SW V1.0 HW V1.3 SN SN0123456789AB"
  }

start_emulator update-in-process --new-sw V2.2 --restart-delay 300 &&
  gtest 'Link.FirmwareUpdate*' KIVO_TEST_NEW_SW=V2.2

start_emulator update-command-line --sw V2.1 --new-sw V2.3 --restart-delay 300 &&
  {
    kivo 0 - --update "Z:$image" --port COM1 --command '*IDN?'
    expect_line "*IDN? -> ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB"
    expect_line "Reconnected to COM1"
    expect_line "*IDN? -> ZAV2-S SW V2.3 HW V1.3 SN SN0123456789AB"
    expect_line "Firmware update successful."
    kivo 0 - --port COM1 --command '*IDN?'
    expect_line "*IDN? -> ZAV2-S SW V2.3 HW V1.3 SN SN0123456789AB"
  }
stop_emulator

if [ "$failures" -ne 0 ]; then
  echo "Windows tests: $failures failed"
  exit 1
fi
echo "Windows tests: all passed"
