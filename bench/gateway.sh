#!/usr/bin/env bash
# Measures the gateway against a plain reverse proxy, in one run on this machine: wrk sends model
# turns to one canned upstream directly, through nginx (two workers, set up as a streaming proxy:
# see docs/performance.md) and through the gateway of a release build. Prints Markdown tables for
# docs/performance.md.
#
#   scripts/bench gateway                 builds the release preset first
#   SKIP_BUILD=1 scripts/bench gateway
#   BENCH_ROWS=rates scripts/bench gateway   only the turns a second
#
# Everything listens on 127.0.0.1 and stops when the script ends. Not a test: the figures depend
# on the machine and on what else runs on it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

for tool in wrk nginx curl jq; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (see scripts/packages.txt)" >&2; exit 1; }
done
if [[ -z ${SKIP_BUILD:-} ]]; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  cmake --preset release >/dev/null
  cmake --build --preset release -j2 --target pelmora-headless
fi
headless=${HEADLESS:-$root/build/release/bin/pelmora-headless}
ulimit -n "$(ulimit -Hn)"  # 1,000 streams take two descriptors each in the gateway.

work=$(mktemp -d)
chmod 755 "$work"  # The workers of nginx run as another user.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Two turns. A Codex-shaped one, as Codex sends it a few turns into a session: the whole
# conversation so far, 100 input items with tool calls and their outputs, about 85 KB. And one
# long text of 100 KB. Both get the same answer of 200 events, about 31 KB.
python3 - "$work" <<'EOF'
import json, sys
work = sys.argv[1]
lorem = "lorem ipsum dolor sit amet "
text = (lorem * 4000)[:100_000 - 120]
turn = {"model": "gpt-5", "stream": True, "reasoning": {"effort": "low"},
        "input": [{"type": "message", "role": "user", "content": [{"type": "input_text", "text": text}]}]}
open(f"{work}/text.json", "w").write(json.dumps(turn))

def message(role, text):
    kind = "output_text" if role == "assistant" else "input_text"
    return {"type": "message", "role": role, "content": [{"type": kind, "text": text}]}
items = [message("developer", "<permissions instructions>\n" + lorem * 40 + "\n</permissions instructions>"),
         message("user", "<environment_context>\n  <cwd>/home/user/project</cwd>\n  <shell>bash</shell>\n</environment_context>"),
         message("user", "Find why the tests of the parser fail, and mend it.")]
step = 0
while len(items) < 99:
    call = f"call_{step:04d}abcdefghijklmnop"
    items.append({"type": "reasoning", "summary": [], "encrypted_content": "gAAAAAB" + "x7Qz" * 90})
    items.append({"type": "function_call", "name": "shell", "call_id": call,
                  "arguments": json.dumps({"command": ["bash", "-lc", f"rg -n parse src/part{step}.rs"],
                                           "workdir": "/home/user/project", "timeout_ms": 120000})})
    # Terminal output keeps its colours, escapes that JSON writes as \u001b.
    output = "".join(f"src/part{step}.rs:{line}: \x1b[32mlet\x1b[0m value = parse(input)?; // {lorem}\n"
                     for line in range(15))
    items.append({"type": "function_call_output", "call_id": call,
                  "output": json.dumps({"output": output, "metadata": {"exit_code": 0, "duration_seconds": 0.1}})})
    step += 1
items.append(message("assistant", "The parser fails on an empty input; " + lorem * 4))
tools = [{"type": "function", "name": name, "description": lorem * 6, "strict": False,
          "parameters": {"type": "object", "required": ["command"], "additionalProperties": False,
                         "properties": {"command": {"type": "array", "items": {"type": "string"}},
                                        "workdir": {"type": "string"}}}}
         for name in ("shell", "apply_patch", "update_plan", "view_image")]
codex = {"model": "gpt-5", "instructions": "You are a coding agent. " + lorem * 300,
         "input": items[:100], "tools": tools, "tool_choice": "auto", "parallel_tool_calls": False,
         "reasoning": {"effort": "medium", "summary": "auto"}, "store": False, "stream": True,
         "include": ["reasoning.encrypted_content"], "prompt_cache_key": "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}
open(f"{work}/codex.json", "w").write(json.dumps(codex, separators=(",", ":"), ensure_ascii=False))

events = [{"type": "response.created", "response": {"id": "r", "status": "in_progress"}}]
events += [{"type": "response.output_text.delta", "item_id": "m", "output_index": 0,
            "content_index": 0, "delta": f" word{i}"} for i in range(198)]
events.append({"type": "response.completed", "response": {"id": "r", "status": "completed",
               "usage": {"input_tokens": 25000, "output_tokens": 198,
                         "input_tokens_details": {"cached_tokens": 0}}}})
open(f"{work}/answer.sse", "w").write("".join(
    f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events))
large = {"model": "gpt-5", "stream": True, "input": [{"type": "message", "role": "user",
         "content": [{"type": "input_text", "text": "x" * (60 * 1024 * 1024)}]}]}
open(f"{work}/large.json", "w").write(json.dumps(large))
EOF

upstream_port=$(free_port)
proxy_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/upstream.conf" <<EOF
worker_processes 4;
pid $work/nginx/upstream.pid;
error_log $work/nginx/upstream.log warn;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  client_max_body_size 128m;
  client_body_buffer_size 1m;
  client_body_temp_path $work/nginx/upstream-body;
  server {
    listen 127.0.0.1:$upstream_port reuseport backlog=4096;
    keepalive_requests 1000000;
    # A POST cannot be served from a file, but the redirect of an error page turns it into a GET.
    location = /v1/responses { error_page 405 =200 /answer.sse; return 405; }
    location = /answer.sse {
      internal;
      root $work;
      default_type text/event-stream;
      # A slow stream, as a model writes it.
      if (\$http_x_bench_slow) { set \$limit_rate 4000; }
    }
    location / { return 404; }
  }
}
EOF
cat >"$work/nginx/proxy.conf" <<EOF
# As many workers as the gateway has event loops serving turns.
worker_processes 2;
pid $work/nginx/proxy.pid;
error_log $work/nginx/proxy.log warn;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  client_max_body_size 128m;
  # A turn's body is read whole before it goes upstream, as the gateway reads it, and in memory:
  # the default room of 16 KiB would write every turn's body to a file first.
  client_body_buffer_size 1m;
  client_body_temp_path $work/nginx/proxy-body;
  proxy_temp_path $work/nginx/proxy-temp;
  upstream canned { server 127.0.0.1:$upstream_port; keepalive 64; }
  server {
    listen 127.0.0.1:$proxy_port backlog=4096;
    keepalive_requests 1000000;
    location / {
      proxy_pass http://canned;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_request_buffering on;
      # Each piece of a stream goes on as it arrives, read in room of 64 KiB: with the default of
      # one page, an answer of 31 KB would go out in eight writes.
      proxy_buffering off;
      proxy_buffer_size 64k;
      proxy_buffers 8 64k;
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/upstream.conf" &
pids+=($!)
nginx -p "$work/nginx" -c "$work/nginx/proxy.conf" &
pids+=($!)

# The gateway, in a home of its own, with the canned upstream as the service.
mkdir -p "$work/home/.codex"
echo "{\"service\":{\"primaryOrigin\":\"http://127.0.0.1:$upstream_port\",\"backupOrigin\":\"http://127.0.0.1:$upstream_port\"}}" >"$work/product.json"
mkfifo "$work/commands"
env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/home" CODEX_HOME="$work/home/.codex" \
  PELMORA_PRODUCT_FILE="$work/product.json" "$headless" <"$work/commands" >"$work/headless.out" 2>"$work/headless.err" &
headless_pid=$!
pids+=("$headless_pid")
exec 3>"$work/commands"
upstream="{\"baseUrl\":\"http://127.0.0.1:$upstream_port/v1\",\"apiKey\":\"bench-key\"}"
echo "{\"id\":1,\"command\":\"start_codex_proxy\",\"args\":{\"options\":{\"preferredPort\":0,\"upstream\":$upstream}}}" >&3
for _ in $(seq 100); do
  status=$(grep '"id":1' "$work/headless.out" || true)
  [[ -n $status ]] && break
  sleep 0.1
done
[[ -n $status ]] || { echo "bench: the gateway did not start" >&2; cat "$work/headless.err" >&2; exit 1; }
gateway_port=$(jq -r '.ok.port' <<<"$status")
export BENCH_TOKEN; BENCH_TOKEN=$(jq -r '.ok.localToken' <<<"$status")
sleep 1

cat >"$work/turn.lua" <<'EOF'
wrk.method = "POST"
wrk.body = io.open(os.getenv("BENCH_BODY")):read("*a")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("BENCH_TOKEN")
if os.getenv("BENCH_SLOW") then wrk.headers["X-Bench-Slow"] = "1" end
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format('{"requests":%d,"seconds":%.3f,"errors":%d,"max_ms":%.1f,"p99_ms":%.1f}\n',
    summary.requests, summary.duration / 1e6, e.connect + e.read + e.write + e.status + e.timeout,
    latency.max / 1000, latency:percentile(99) / 1000))
end
EOF
export BENCH_BODY=$work/codex.json

# Prints the summary line of one wrk run: `run PORT CLIENTS SECONDS [wrk options]`.
run() {
  local port=$1 clients=$2 seconds=$3; shift 3
  local threads=$((clients < 4 ? clients : 4))
  wrk -t"$threads" -c"$clients" -d"${seconds}s" --timeout 60s -s "$work/turn.lua" "$@" \
    "http://127.0.0.1:$port/v1/responses" | tail -1
}
rate() { jq -r '(.requests / .seconds) | floor' <<<"$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$headless_pid/status"; }
peak_kib() { awk '/^VmHWM/ {print $2}' "/proc/$headless_pid/status"; }
reset_peak() { echo 5 >"/proc/$headless_pid/clear_refs"; }
fds() { find "/proc/$headless_pid/fd" -mindepth 1 | wc -l; }
mib() { python3 -c "print(f'{$1 / 1024:.1f}')"; }

if ! curl -sf -o /dev/null -H "Authorization: Bearer $BENCH_TOKEN" -d @"$BENCH_BODY" \
  "http://127.0.0.1:$gateway_port/v1/responses"; then
  echo "bench: no turn passes the gateway" >&2
  curl -sS -i -H "Authorization: Bearer $BENCH_TOKEN" -d @"$BENCH_BODY" \
    "http://127.0.0.1:$upstream_port/v1/responses" "http://127.0.0.1:$gateway_port/v1/responses" | head -c 2000 >&2
  cat "$work/headless.err" "$work/nginx/"*.log >&2
  exit 1
fi
for port in "$upstream_port" "$proxy_port" "$gateway_port"; do run "$port" 16 3 >/dev/null; done

# Turns a second, for each turn: each rate of the gateway is measured right after nginx's, so that
# both see the same load of the machine.
for body in codex text; do
  if [[ $body == codex ]]; then
    echo "A Codex-shaped turn: 100 input items, $(($(stat -c %s "$work/codex.json") / 1000)) KB"
  else
    echo "One long text: $(($(stat -c %s "$work/text.json") / 1000)) KB"
  fi
  echo
  echo "| Measure | Direct | nginx | Gateway | Gateway ÷ nginx |"
  echo "|---|---|---|---|---|"
  for clients in 1 16; do
    direct=$(BENCH_BODY=$work/$body.json rate "$(run "$upstream_port" "$clients" 10)")
    nginx=$(BENCH_BODY=$work/$body.json rate "$(run "$proxy_port" "$clients" 10)")
    gateway=$(BENCH_BODY=$work/$body.json rate "$(run "$gateway_port" "$clients" 10)")
    echo "| Turns a second, $clients client$([[ $clients == 1 ]] || echo s) | $direct | $nginx | $gateway | $(ratio "$gateway" "$nginx") |"
  done
  echo
done
[[ ${BENCH_ROWS:-} == rates ]] && exit 0

echo "| Measure | Gateway | |"
echo "|---|---|---|"
# 1,000 slow streams at once: each takes about nine seconds at 4,000 bytes a second.
before=$(rss_kib); reset_peak
slow=$(BENCH_SLOW=1 run "$gateway_port" 1000 20)
expected_ms=$(python3 -c "import os; print(round(os.path.getsize('$work/answer.sse') / 4000 * 1000))")
echo "| 1,000 slow streams at once | $(jq -r '.requests' <<<"$slow") streams, $(jq -r '.errors' <<<"$slow") errors, slowest $(jq -r '.max_ms' <<<"$slow") ms for ${expected_ms} ms of answer | memory +$(mib $(($(peak_kib) - before))) MiB |"

# A 60 MiB request, while four clients go on with ordinary turns.
steady=$(run "$gateway_port" 4 5)
before=$(rss_kib); reset_peak
run "$gateway_port" 4 8 >"$work/beside.out" &
beside_pid=$!
sleep 1
large_seconds=$(curl -sf -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $BENCH_TOKEN" \
  --data-binary @"$work/large.json" "http://127.0.0.1:$gateway_port/v1/responses")
wait "$beside_pid"
beside=$(cat "$work/beside.out")
large_mib=$(python3 -c "import os; print(f'{os.path.getsize(\"$work/large.json\") / 2**20:.1f}')")
echo "| A ${large_mib} MiB request | sent in ${large_seconds} s; peak memory +$(mib $(($(peak_kib) - before))) MiB | slowest turn beside it $(jq -r '.max_ms' <<<"$beside") ms (alone $(jq -r '.max_ms' <<<"$steady") ms) |"

# 100,000 turns: memory and descriptors after the first few thousand and after all of them.
first=$(run "$gateway_port" 16 5)
count=$(jq -r '.requests' <<<"$first")
rss_early=$(rss_kib); fds_early=$(fds)
while ((count < 100000)); do
  count=$((count + $(jq -r '.requests' <<<"$(run "$gateway_port" 16 10)")))
done
echo "| ${count} turns | memory $(mib "$rss_early") → $(mib "$(rss_kib)") MiB | descriptors $fds_early → $(fds) |"

echo '{"id":2,"command":"stop_codex_proxy_cmd","args":{}}' >&3
exec 3>&-
wait "$headless_pid" 2>/dev/null || true
