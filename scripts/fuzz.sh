#!/usr/bin/env bash
# Fuzzes every reader of outside input (text image lines, binary images, the settings file, the
# adapter's read and write answers, job files, pool URLs) with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, each target for the given seconds (default 60), starting from its
# seed corpus in tests/fuzz/corpus. New inputs go to build/fuzz/corpus; a target that breaks
# stops the script and leaves the input that broke it in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

# clang and its libFuzzer runtime are needed here only, not by the normal build.
scripts/deps.sh clang libclang-rt-14-dev

targets=(fuzz_textimage fuzz_binaryimage fuzz_settings fuzz_answers fuzz_jobfile fuzz_poolurl)
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DEEPROG_SANITIZE=ON -DEEPROG_FUZZ=ON -DEEPROG_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1
for t in "${targets[@]}"; do
  echo "== $t: ${seconds} s"
  mkdir -p "build/fuzz/corpus/$t"
  (cd build/fuzz && "tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
    "corpus/$t" "../../tests/fuzz/corpus/$t")
done
