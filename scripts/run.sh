#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the arguments given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target KIVO >&2

exec "$root/build/release/Viewer/KIVO" "$@"
