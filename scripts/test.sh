#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the debug build, the whole
# suite again under AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer,
# each fuzz target for a bounded number of runs, and the release build.
#   KIVO_PRESET=<preset>    build and test that preset only
#   KIVO_SKIP_SANITIZERS=1  leave out the sanitizer suites and the fuzz targets
#   KIVO_SKIP_RELEASE=1     leave out the release build
# With --windows it builds the Windows program and its tests with mingw-w64 instead and runs
# them under wine against the emulator (tests/windows/run.sh), then opens KIVO.exe's window
# under wine on Xvfb and uses it (scripts/wine-window.sh; pictures in <build>/wine-window-pictures):
#   KIVO_WINDOWS_BUILD=<dir>      the Windows build (default build/windows, the preset's)
#   KIVO_WINDOWS_LIBRARIES=<dir>  Dear ImGui and GLFW built for Windows (build/windows-libraries)
#   KIVO_WINEPREFIX=<dir>         wine's prefix (build/wine-prefix)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

if [ "${1:-}" = --windows ]; then
  # The cross compiler (posix thread model), wine, GoogleTest's sources and unshare.
  ./scripts/install-deps.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 wine64 googletest util-linux fonts-open-sans
  jobs=${KIVO_JOBS:-$(nproc)}
  windows_build=${KIVO_WINDOWS_BUILD:-build/windows}
  libraries=${KIVO_WINDOWS_LIBRARIES:-$PWD/build/windows-libraries}
  KIVO_JOBS=$jobs ./scripts/windows-libraries.sh "$libraries"
  cmake --preset windows -B "$windows_build" -DKIVO_WINDOWS_LIBRARIES="$libraries"
  cmake --build "$windows_build" -j "$jobs"
  # The emulator runs natively, beside wine.
  host_build=$windows_build-host
  cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF \
    -DKIVO_BUILD_BENCH=OFF >/dev/null
  cmake --build "$host_build" -j "$jobs" --target zav-emulator
  ./scripts/wine.sh tests/windows/run.sh "$windows_build" "$host_build/tools/emulator/zav-emulator"
  # KIVO.exe's window on Xvfb: connect, the three dialogs, close (about 60 s).
  ./scripts/wine.sh scripts/wine-window.sh "$windows_build" \
    "$host_build/tools/emulator/zav-emulator" "$windows_build/wine-window-pictures"
  exit 0
fi

preset=${KIVO_PRESET:-debug}
jobs=${KIVO_JOBS:-$(nproc)}
# Tests that start the real window under Xvfb.
window_tests='Xvfb|EndToEnd'

# Every suite's output is kept, so that a failed test's own output is printed again at the end,
# where it is read first, however long the rest of the run went on.
ctest_logs=$(mktemp -d)
run_ctest() {
  local log="$ctest_logs/$(printf '%02d' "$(ls "$ctest_logs" | wc -l)")-$1.log"
  shift
  ctest "$@" 2>&1 | tee "$log"
}

failed_tests_output() {
  local log
  for log in "$ctest_logs"/*.log; do
    [ -e "$log" ] || continue
    # A result line opens a test's section; the output under a failed one is printed, up to
    # 100 lines of it.
    awk -v suite="$(basename "$log" .log)" '
      /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { show = 0; next }
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        show = ($0 ~ /\*\*\*|Not Run/)
        if (show) { print "--- " suite ": " $0; lines = 0 }
        next
      }
      show && lines++ < 100 { print }
    ' "$log"
  done
  rm -rf "$ctest_logs"
}
trap failed_tests_output EXIT

# Every sanitizer writes its reports to files (see CMakePresets.json), so a report of a child
# process fails the suite as well as one of a test itself.
reports_found() {
  local reports=$1
  if compgen -G "$reports/*" >/dev/null; then
    echo "test.sh: sanitizer reports in $reports:"
    cat "$reports"/*
    return 0
  fi
  return 1
}

sanitized_suite() {
  local name=$1
  local reports="build/$name/sanitizer-reports"
  local status=0
  cmake --preset "$name" >/dev/null
  cmake --build --preset "$name" -j "$jobs"
  rm -rf "$reports"
  if [ "$name" = asan ]; then
    run_ctest "$name" --preset "$name" -j "$jobs" -E "$window_tests" || status=1
    # Mesa's software driver is unloaded when the window closes, and what it still holds then
    # would be reported as leaked by no module at all; kept loaded, it is found as reachable.
    # Our code in that process is still checked for leaks.
    LD_PRELOAD="$(find /usr/lib -path '*/dri/swrast_dri.so' -print -quit)" \
      run_ctest "$name-window" --preset "$name" -j "$jobs" -R "$window_tests" || status=1
  else
    run_ctest "$name" --preset "$name" -j "$jobs" || status=1
  fi
  if reports_found "$reports"; then status=1; fi
  return $status
}

# A sanitizer preset of its own runs as it does after the debug build: the window tests with
# their preload, the reports checked.
case "$preset" in
  asan | tsan) sanitized_suite "$preset" ;;
  *)
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    run_ctest "$preset" --preset "$preset" -j "$jobs"
    ;;
esac

if [ "$preset" = debug ] && [ -z "${KIVO_SKIP_SANITIZERS:-}" ]; then
  sanitized_suite asan
  sanitized_suite tsan
  ./scripts/fuzz.sh --runs 200000
fi

# The optimiser warns about things a debug build never sees, and run.sh builds for release.
# The tests were built and run three times above; at -O3 only the program, the tools and the
# benchmarks are built (the tests would take three times as long again).
if [ "$preset" = debug ] && [ -z "${KIVO_SKIP_RELEASE:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target Util/all Serial/all Viewer/all tools/all bench/all
fi
