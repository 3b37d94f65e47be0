#!/usr/bin/env bash
# Builds the SAP listener fuzzer with clang (libFuzzer, ASan, UBSan) from the
# listener's sources and runs it for a bounded time.
# Usage: run_listener_fuzzer.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
src=$1
work=$2
seconds=$3
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src" "$src"/core/sap/listener.cpp "$src"/core/sap/timing.cpp "$src"/core/sap/datagram.cpp \
  "$src"/core/base/os_error.cpp "$src/tests/core/sap/sap_listener_fuzzer.cpp" \
  -o "$work/sap_listener_fuzzer"
cd "$work"
# Crash inputs are written here as crash-*; the corpus grows between runs.
exec ./sap_listener_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus
