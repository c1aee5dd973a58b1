#!/usr/bin/env bash
# Requests per second of the desktop page "/" and of one built-in asset ("/morse.png"),
# measured with wrk against the real binary in a private network namespace.
# Five runs of 5 s each per path, 2 threads, 10 connections; prints each run and the median.
# Usage: bench/http_server.sh [path/to/tav-os]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/tav-os}
if [ -z "${TAV_ISOLATED:-}" ]; then
  TAV_ISOLATED=1 exec scripts/isolated "$0" "$binary"
fi
"$binary" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 50); do curl -sf -o /dev/null http://127.0.0.1:17898/wallpaper && break; sleep 0.1; done
for path in / /morse.png; do
  runs=()
  for _ in 1 2 3 4 5; do
    rps=$(wrk -t2 -c10 -d5s "http://127.0.0.1:17898$path" | awk '/Requests\/sec/ {print $2}')
    runs+=("$rps")
  done
  median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p)
  size=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:17898$path")
  echo "$path ($size bytes): runs ${runs[*]} req/s; median $median req/s"
done
