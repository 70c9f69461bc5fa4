#!/usr/bin/env bash
# Makes the README's pictures of the main window (docs/screenshot.png, docs/verify-differs.png,
# docs/write-progress.png) against the simulated adapter, on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh xvfb xauth
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DEEPROG_TESTS=OFF -DEEPROG_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" --target screenshots production-screenshot
xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/tools/screenshots/screenshots docs
# The production window on four simulated adapters (docs/production.png).
xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/tools/screenshots/production-screenshot docs
