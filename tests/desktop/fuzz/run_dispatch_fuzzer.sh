#!/usr/bin/env bash
# Builds the harness dispatch fuzzer with clang (libFuzzer, ASan, UBSan) in a
# build tree of its own and runs it for a bounded time.
# Usage: run_dispatch_fuzzer.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
src=$1
work=$2
seconds=$3
mkdir -p "$work/corpus"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTONVIK_SANITIZE=address,undefined -DTONVIK_FUZZ=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >"$work/configure.log"
cmake --build "$work/build" --target harness_dispatch_fuzzer >"$work/build.log"
# Seeds: one valid-looking request per command of the table.
cp "$src"/tests/desktop/fuzz/seeds/* "$work/corpus/"
cd "$work"
# Crash inputs are written here as crash-*; the corpus grows between runs.
exec "$work/build/tests/harness_dispatch_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -max_len=65536 -dict="$src/tests/desktop/fuzz/requests.dict" -print_final_stats=1 corpus
