#!/usr/bin/env bash
# Load figures for the local agent, on loopback (not part of CI):
#  - wrk against GET /v1/hello with keep-alive: requests/s and latency percentiles;
#  - the agent's memory over a 30-second wrk run;
#  - the ninth request's 503 while eight are held, and service after;
#  - slow clients trickling request heads while a normal client is served;
#  - clients that never read their replies while a normal client is served.
# Needs wrk and python3. Usage: bench/agent/run.sh [wrk connections, default 8]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TT_BUILD:-$root/build}/linux
conns=${1:-8}

cmake --build "$build" --target tt_agent_serve -j "${TT_JOBS:-4}" >/dev/null
coproc AGENT { exec "$build/bench/tt_agent_serve" 0 https://bench.test; }
agent_pid=$AGENT_PID
trap 'kill $agent_pid 2>/dev/null || true' EXIT
read -r _ port <&"${AGENT[0]}"
url="http://127.0.0.1:$port/v1/hello"
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$agent_pid/status"; }
threads() { awk '/Threads/ {print $2}' "/proc/$agent_pid/status"; }

echo "== wrk, $conns kept-alive connections, 10 s (warm-up and figures)"
wrk -t2 -c"$conns" -d10s --latency -s "$here/hello.lua" "$url" | sed -n '/requests\/s/,$p'

echo "== memory over a 30 s run ($conns connections)"
echo "before: $(rss), $(threads) threads"
wrk -t2 -c"$conns" -d30s -s "$here/hello.lua" "$url" > /tmp/tt-agent-wrk30.txt &
wrk_pid=$!
for s in 5 10 15 20 25; do
  sleep 5
  echo "  at ${s}s: $(rss), $(threads) threads"
done
wait $wrk_pid
sed -n '/requests\/s/,$p' /tmp/tt-agent-wrk30.txt
echo "after: $(rss), $(threads) threads"

echo "== 32 connections (a request beyond eight at once would be refused Busy: non-2xx)"
wrk -t2 -c32 -d5s -s "$here/hello.lua" "$url" | sed -n '/requests\/s/,$p'

echo "== the ninth request"
python3 "$here/busy_probe.py" "$port"

echo "== slow clients"
python3 "$here/slowloris.py" "$port" 200 12

echo "== clients that never read their replies"
python3 "$here/stalled_readers.py" "$port" 8 15
python3 "$here/stalled_readers.py" "$port" 64 15
echo "agent still serving: $(curl -s -o /dev/null -w '%{http_code}' -H 'Origin: https://bench.test' "$url")"
