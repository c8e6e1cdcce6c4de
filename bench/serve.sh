#!/usr/bin/env bash
# The preview server's benchmark: vesk serve against static file servers over the same files
# extracted to disk, each loaded by wrk on loopback.
#
#   bench/serve.sh [BUILD] [ROUNDS]   (BUILD: a native build folder, default build/native;
#                                      ROUNDS: alternating rounds, default 8, 0 for none)
#
# Installs what it lacks (Debian packages wrk, lighttpd, busybox, python3), compiles the example
# site into a package, extracts it with vesk extract, and for each server and each file runs
# `wrk -t1 -c50 -d10s --latency` once to warm up and once to measure. Prints a Markdown table:
# requests per second and latency percentiles. Servers listen on 127.0.0.1 only, and each is
# stopped (by its process id) before the next starts.
#
# On a shared machine a server measured a minute after another meets other neighbours, so vesk
# serve and lighttpd are then also run side by side and loaded in turn: ROUNDS rounds of 5 s on
# /index.htm each, the order switched every round, and the median of the rounds' ratios.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/native}" && pwd)
rounds=${2:-8}
vesker="$build/compiler/vesker"
vesk="$build/vesk/vesk"
[ -x "$vesker" ] && [ -x "$vesk" ] || { echo "build vesker and vesk in $build first" >&2; exit 2; }

missing=()
for package in wrk lighttpd busybox python3; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
server=""
second=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "$second" ] && kill "$second" 2>/dev/null && wait "$second" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$vesker" "$repo/examples/site/site.hhp" "$work/site.vesk" >/dev/null
# The same bytes on disk: extracted, or (a build without extract) the project's own files.
"$vesk" extract "$work/site.vesk" -C "$work/files" >/dev/null 2>&1 ||
  cp -r "$repo/examples/site" "$work/files"
port=18431
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/files"
server.bind = "127.0.0.1"
server.port = $port
server.max-worker = 0
mimetype.assign = (".htm" => "text/html", ".css" => "text/css", ".js" => "text/javascript",
                   ".png" => "image/png")
CONF

start() {  # NAME COMMAND...: starts a server on $port and waits until it answers
  "${@:2}" >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/index.htm" 2>/dev/null && return 0
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1)" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "$1 did not start" >&2
  exit 1
}

stop() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}

measure() {  # NAME PATH: one line of the table
  local url="http://127.0.0.1:$port$2"
  wrk -t1 -c50 -d3s "$url" >/dev/null
  wrk -t1 -c50 -d10s --latency "$url" | awk -v name="$1" -v path="$2" '
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +90%/ { p90 = $2 } /^ +99%/ { p99 = $2 }
    /Non-2xx/ { errors = $NF }
    /Socket errors/ { socket = $0 }
    END { printf "| %s | %s | %.0f | %s | %s | %s | %s |\n", name, path, rps, p50, p90, p99,
                 (errors == "" ? "0" : errors) (socket == "" ? "" : " (" socket ")") }'
}

echo "$(nproc) CPUs: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "Linux $(uname -r); wrk -t1 -c50 -d10s on 127.0.0.1"
echo
echo "| server | path | requests/s | p50 | p90 | p99 | non-2xx |"
echo "|---|---|---:|---:|---:|---:|---:|"
paths=(/index.htm /assets/logo.png)
start "vesk serve" "$vesk" serve "$work/site.vesk" --port "$port"
for path in "${paths[@]}"; do measure "vesk serve" "$path"; done
stop
start lighttpd lighttpd -D -f "$work/lighttpd.conf"
for path in "${paths[@]}"; do measure "lighttpd $(lighttpd -v | sed -n 's/^lighttpd\/\([^ ]*\).*/\1/p')" "$path"; done
stop
start "busybox httpd" busybox httpd -f -p "127.0.0.1:$port" -h "$work/files"
for path in "${paths[@]}"; do measure "busybox httpd" "$path"; done
stop
start "python3 -m http.server" python3 -m http.server --bind 127.0.0.1 --directory "$work/files" "$port"
for path in "${paths[@]}"; do measure "python3 -m http.server" "$path"; done
stop

[ "$rounds" -gt 0 ] || exit 0
rate() {  # PORT: requests per second of one 5-second run on /index.htm
  wrk -t1 -c50 -d5s "http://127.0.0.1:$1/index.htm" | awk '/Requests\/sec/ { printf "%.0f", $2 }'
}
start "vesk serve" "$vesk" serve "$work/site.vesk" --port "$port"
second=$server
sed -i "s/^server.port = .*/server.port = $((port + 1))/" "$work/lighttpd.conf"
port=$((port + 1))
start lighttpd lighttpd -D -f "$work/lighttpd.conf"
echo
echo "vesk serve (port $((port - 1))) and lighttpd (port $port) side by side, loaded in turn:"
echo
echo "| round | vesk serve requests/s | lighttpd requests/s | ratio |"
echo "|---:|---:|---:|---:|"
wrk -t1 -c50 -d3s "http://127.0.0.1:$((port - 1))/index.htm" >/dev/null
wrk -t1 -c50 -d3s "http://127.0.0.1:$port/index.htm" >/dev/null
ratios=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    ours=$(rate $((port - 1))); theirs=$(rate "$port")
  else
    theirs=$(rate "$port"); ours=$(rate $((port - 1)))
  fi
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  echo "| $round | $ours | $theirs | $ratio |"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
echo
echo "median ratio vesk serve / lighttpd: $median"
