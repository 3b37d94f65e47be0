#!/usr/bin/env bash
# Builds the ingest fuzzer with clang (libFuzzer, ASan, UBSan) from the
# library's sources and runs it for a bounded time.
# Usage: run_ingest_fuzzer.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
src=$1
work=$2
seconds=$3
mkdir -p "$work/corpus"
clang -std=c11 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src" "$src"/native/ptp/ptp_*.c "$src/tests/native/ptp/ptp_ingest_fuzzer.c" \
  -o "$work/ptp_ingest_fuzzer"
cd "$work"
# Crash inputs are written here as crash-*; the corpus grows between runs.
exec ./ptp_ingest_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus
