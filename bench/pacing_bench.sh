#!/usr/bin/env bash
# Pacing on loopback, measured not asserted: the harness sends the default
# profile (L24 stereo) at 48 and at 6 frames per packet while, at the same
# time, a GStreamer sender of the same format and packet time sends to another
# port. One capture on lo timestamps both; the script reports, per sender, the
# p50, p99 and maximum of |inter-packet gap - packet time| in microseconds.
#
# Usage: bench/pacing_bench.sh [seconds per run] [build dir]
# Needs root (capture on lo), tcpdump, tshark, gst-launch-1.0 and a built
# tonvik-harness. Run by hand on an otherwise idle machine.
set -euo pipefail

seconds=${1:-10}
build=${2:-$(cd "$(dirname "$0")/.." && pwd)/build/plain}
harness=$build/desktop/tonvik-harness
[ -x "$harness" ] || { echo "no harness at $harness (build first)" >&2; exit 1; }
for tool in tcpdump tshark gst-launch-1.0; do
  command -v "$tool" >/dev/null || { echo "$tool is required (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tonvik-pacing-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ours_port=25004
gst_port=25008

profile() {  # frames duration_ms
  cat <<EOF
{"name":"Pacing","format":"L24","channels":2,"frames":$1,"duration_ms":$2,"level_dbfs":-18.0,"recipe":"tone","seed":1,"ssrc":1042,"sequence":65500,"timestamp":4294963200,"payload_type":96,"legs":[{"enabled":true,"port":$ours_port,"interface":{"id":"loopback","local_ip":"127.0.0.1"},"destination_ip":"127.0.0.1","destination_mode":"unicast","drop_every":0,"duplicate_every":0,"fault_start_ms":0,"fault_end_ms":0},{"enabled":false,"port":5006,"interface":{"id":"loopback","local_ip":"127.0.0.1"},"destination_ip":"127.0.0.1","destination_mode":"unicast","drop_every":0,"duplicate_every":0,"fault_start_ms":0,"fault_end_ms":0}],"faults":[],"allow_external":false,"channel_layout":null}
EOF
}

# p50, p99 and maximum of |gap - period| over one port's packets, in us, and
# the number of stalls (gaps longer than two packet times).
stats() {  # capture port period_ns
  tshark -r "$1" -Y "udp.dstport==$2" -T fields -e frame.time_epoch 2>/dev/null |
    awk -v period="$3" '
      { split($1, t, "."); ns = t[1] * 1e9 + substr(t[2] "000000000", 1, 9) }
      NR > 1 { d = ns - prev - period; if (d < 0) d = -d; print d / 1000 }
      { prev = ns }' |
    sort -g |
    awk -v period="$3" '{ v[NR] = $1; if ($1 * 1000 > period) stalls++ } END {
      if (NR == 0) { print "no packets"; exit }
      p50 = v[int((NR - 1) * 0.50) + 1]; p99 = v[int((NR - 1) * 0.99) + 1]
      printf "packets %7d  p50 %8.1f us  p99 %8.1f us  max %9.1f us  stalls %d\n", NR + 1, p50, p99, v[NR], stalls }'
}

measure() {  # frames
  local frames=$1
  local period_ns=$((frames * 1000000000 / 48000))
  local ptime_ns=$period_ns
  local duration_ms=$((seconds * 1000))
  local buffers=$((seconds * 48000 / frames))
  local cap=$work/pacing-$frames.pcap

  tcpdump -i lo -n -s 64 -B 65536 --immediate-mode -w "$cap" \
    "udp and (dst port $ours_port or dst port $gst_port)" 2>"$work/tcpdump.log" &
  local tcpdump_pid=$!
  pids+=("$tcpdump_pid")
  for _ in $(seq 100); do grep -q "listening on" "$work/tcpdump.log" && break; sleep 0.05; done

  gst-launch-1.0 -q audiotestsrc is-live=true samplesperbuffer="$frames" num-buffers="$buffers" \
    ! "audio/x-raw,format=S24BE,rate=48000,channels=2" \
    ! rtpL24pay pt=96 min-ptime="$ptime_ns" max-ptime="$ptime_ns" \
    ! udpsink host=127.0.0.1 port=$gst_port sync=true >"$work/gst.log" 2>&1 &
  local gst_pid=$!
  pids+=("$gst_pid")

  local snapshot
  snapshot=$( { echo "{\"cmd\":\"start\",\"args\":{\"profile\":$(profile "$frames" "$duration_ms")}}"
                sleep $((seconds + 1))
                echo '{"cmd":"snapshot"}'; } | "$harness" | tail -n 1)
  wait "$gst_pid" || echo "GStreamer sender failed: $(cat "$work/gst.log")"
  sleep 1
  kill -INT "$tcpdump_pid"
  wait "$tcpdump_pid" || true

  echo "== $frames frames per packet (packet time $((period_ns / 1000)).$(printf %03d $((period_ns % 1000))) us), $seconds s"
  printf "  tonvik     "; stats "$cap" $ours_port "$period_ns"
  printf "  GStreamer  "; stats "$cap" $gst_port "$period_ns"
  echo "  capture: $(grep -h "captured\|dropped" "$work/tcpdump.log" | tr '\n' ' ')"
  echo "  tonvik snapshot: $(echo "$snapshot" | grep -o '"generated_packets":[0-9]*\|"intended_packets":[0-9]*\|"deadline_misses":[0-9]*\|"pacing_resyncs":[0-9]*\|"max_lateness_us":[0-9]*' | tr '\n' ' ')"
  rm -f "$cap"
}

echo "pacing on lo: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure 48
measure 6
