#!/usr/bin/env bash
# Builds the optimised programmer with its benchmarks and runs them against the simulated
# adapter with realistic timing. Arguments go to the main window benchmark (rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DEEPROG_TESTS=OFF -DEEPROG_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)"
build/bench/bench/app/bench_mainwindow "${1:-5}"
build/bench/bench/bootloader/bench_firmwaredownload
build/bench/bench/programmer/bench_writecheck
build/bench/bench/pool/bench_pool
build/bench/bench/gang/bench_gang
