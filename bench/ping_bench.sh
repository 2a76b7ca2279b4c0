#!/usr/bin/env bash
# Throughput and latency of the agent's GET /ping against nginx answering a fixed 200 on the same machine, both
# under the same wrk load (default: 4 threads, 64 connections, 5 s). Prints both results and the ratio.
#   bench/ping_bench.sh [build-dir]      (env: CONNECTIONS, DURATION, THREADS, ROUNDS)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-${MORVANE_BUILD_DIR:-$here/../build}}"
server_bin="$build/bench_agent_bench_server"
connections="${CONNECTIONS:-64}"
duration="${DURATION:-5s}"
threads="${THREADS:-4}"

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$server_bin" ] || { echo "build bench_agent_bench_server first ($server_bin)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench.XXXXXX")"
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ]; then kill -TERM "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; fi
  if [ -s "$work/nginx.pid" ]; then
    nginx_pid="$(cat "$work/nginx.pid")"
    [ "$nginx_pid" -gt 1 ] && kill -TERM "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The agent on a port of its own choosing.
"$server_bin" 0 >"$work/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/agent.out" && break; sleep 0.05; done
agent_port="$(awk '/^port /{print $2}' "$work/agent.out")"
[ -n "$agent_port" ] || { cat "$work/agent.out" >&2; exit 1; }

# nginx with a private configuration, all workers, no logging.
nginx_port="$(free_port)"
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"status":"ok"}'; }
  }
}
CONF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx.conf"
for _ in $(seq 100); do [ -s "$work/nginx.pid" ] && break; sleep 0.05; done

curl -fsS "http://127.0.0.1:$agent_port/ping" >/dev/null
curl -fsS "http://127.0.0.1:$nginx_port/ping" >/dev/null

rounds="${ROUNDS:-3}"
nginx_master="$(cat "$work/nginx.pid")"
ticks_per_second="$(getconf CLK_TCK)"

cpu_ticks() {  # pids...: user+system clock ticks of these processes (all their threads)
  local total=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$pid/stat")))
  done
  echo "$total"
}
server_pids() {
  if [ "$1" = agent ]; then echo "$agent_pid"; else echo "$nginx_master $(cat "/proc/$nginx_master/task/$nginx_master/children")"; fi
}

run() {  # name url: one wrk run; prints its line and appends req/s and CPU per request to $work/<name>.*
  local out r before after requests
  # shellcheck disable=SC2046
  before="$(cpu_ticks $(server_pids "$1"))"
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$2")"
  # shellcheck disable=SC2046
  after="$(cpu_ticks $(server_pids "$1"))"
  r="$(awk '/^Requests\/sec:/{print $2}' <<<"$out")"
  requests="$(awk '/requests in/{print $1}' <<<"$out")"
  local cpu_us
  cpu_us="$(python3 -c "import sys; print(f'{(int(sys.argv[2])-int(sys.argv[1]))/int(sys.argv[3])*1e6/int(sys.argv[4]):.1f}')" \
    "$before" "$after" "$ticks_per_second" "$requests")"
  printf '  %-6s %10s req/s   latency avg %-9s p50 %-9s p99 %-9s  server CPU %s us/request\n' "$1" "$r" \
    "$(awk '/^    Latency/{print $2}' <<<"$out")" \
    "$(awk '$1=="50%"{print $2}' <<<"$out")" \
    "$(awk '$1=="99%"{print $2}' <<<"$out")" "$cpu_us"
  if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then grep 'Non-2xx\|Socket errors' <<<"$out"; fi
  echo "$r" >>"$work/$1.rps"
  echo "$cpu_us" >>"$work/$1.cpu"
}

agent_url="http://127.0.0.1:$agent_port/ping"
nginx_url="http://127.0.0.1:$nginx_port/ping"
wrk -t1 -c"$connections" -d1s "$agent_url" >/dev/null  # warm-up
wrk -t1 -c"$connections" -d1s "$nginx_url" >/dev/null

# Rounds alternate between the two servers so that load from elsewhere on the machine hits both alike;
# the medians are compared.
echo "wrk -t$threads -c$connections -d$duration, $rounds rounds each, $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg)"
for ((i = 1; i <= rounds; i++)); do
  run agent "$agent_url"
  run nginx "$nginx_url"
done
python3 - "$work" <<'PY'
import statistics, sys
def median(name):
    return statistics.median(float(x) for x in open(f"{sys.argv[1]}/{name}"))
agent, nginx = median("agent.rps"), median("nginx.rps")
agent_cpu, nginx_cpu = median("agent.cpu"), median("nginx.cpu")
print(f"median agent {agent:.0f} req/s, nginx {nginx:.0f} req/s")
print(f"median server CPU per request: agent {agent_cpu:.1f} us, nginx {nginx_cpu:.1f} us")
print(f"ratio agent/nginx: {agent / nginx:.2f} (goal >= 0.80)")
PY
