#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

preset=${KIVO_PRESET:-debug}
jobs=${KIVO_JOBS:-$(nproc)}

cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"

# The optimiser warns about things a debug build never sees, and run.sh builds for release.
if [ "$preset" = debug ] && [ -z "${KIVO_SKIP_RELEASE:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs"
fi
