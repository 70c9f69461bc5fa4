#!/usr/bin/env bash
# Builds the optimised programmer and starts it. Without arguments it runs against the
# simulated adapter (--simulate); pass --port NAME to talk to a real adapter instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DEEPROG_TESTS=OFF -DEEPROG_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
if [ $# -eq 0 ]; then set -- --simulate; fi
exec build/release/src/app/eeprom-programmer "$@"
