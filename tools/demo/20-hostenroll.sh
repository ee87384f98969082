#!/usr/bin/env bash
# hostenroll on its command line (the usage text, an unknown option), then a real registration
# against the admin test server: hostenroll -register, hostenroll -conf, the server's log, the
# updated qvconf.rec and failover.dat, and a failover to a second server when the first is down.
set -euo pipefail
bin=${1:?usage: 20-hostenroll.sh BIN-DIR}
: "${AGENT_ROOT:?AGENT_ROOT names the emulated machine}"
here=$(cd "$(dirname "$0")" && pwd)
run() {  # prints the command, runs it, prints its exit code
  echo "\$ $*"
  local code=0
  "$@" || code=$?
  echo "exit code $code"
}
enroll() {  # hostenroll with its handle dump cut to the lines that tell who and what
  echo "\$ hostenroll $*"
  local code=0 out
  out=$("$bin/hostenroll" "$@" 2>&1) || code=$?
  echo "$out" | grep -E "Agent Host Name|Agent Host IP  |Command Line|successfully" || true
  echo "exit code $code"
}
run "$bin/hostenroll" -usage
run "$bin/hostenroll" -bogus

# The agent host: the admin server's certificate, this host in the hosts file, and qvconf.rec
# naming the primary admin server 127.0.0.13 and the acting master 127.0.0.10.
server_dir=$AGENT_ROOT/adminserver
system=$AGENT_ROOT/c/WINDOWS/system32
mkdir -p "$system/drivers/etc"
bash "$here/../adminserver/make_credentials.sh" "$server_dir"
# hostenroll trusts the server.cer of its certificate directory: the agent's InstallPath (which
# 10-platform.sh registers) plus \Enrolware, or the system directory when none is registered.
common='HKLM\SOFTWARE\Zor Zirudire\Zor Pallister\CurrentVersion\Common'
cert_dir=$system
if install=$("$bin/regtool" get "$common" InstallPath 2>/dev/null); then
  drive=$(printf '%s' "${install:0:1}" | tr 'A-Z' 'a-z')
  cert_dir="$AGENT_ROOT/$drive$(printf '%s' "${install:2}" | tr '\\' '/')/Enrolware"
fi
mkdir -p "$cert_dir"
cp "$server_dir/server.cer" "$cert_dir/server.cer"
echo "127.0.0.99 $(hostname).example.com $(hostname)" >> "$system/drivers/etc/hosts"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin/qvconftool" set server_name.3=primary.example.com server_addr.3=127.0.0.13 \
  server_name.0=master.example.com server_addr.0=127.0.0.10 admin_port="$port" \
  acmservice=qvacm acmport=5600 acmmaxretries=3 acmbasetimeout=5
cat > "$server_dir/state.ini" <<STATE
[server]
fault = none
[values]
client_time_out = 8
client_num_retries = 4
lookup_by_name = 0
auth_udp_port = 5600
auth_udp_service = qvacm
[failover]
current = 0
1 = primary.example.com, 127.0.0.13, 127.0.0.23
2 = second.example.com, 127.0.0.33
STATE

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
start_server() {  # ADDRESS: an admin test server there, on the record's admin port
  "$bin/adminserver" --address "$1" --port "$port" --cert "$server_dir/server.cer" \
    --key "$server_dir/server.key" --data "$server_dir" > "$server_dir/$1.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q listening "$server_dir/$1.out" && break; sleep 0.1; done
  echo "admin test server: $(head -1 "$server_dir/$1.out")"
}

start_server 127.0.0.13
enroll -register
enroll -conf
echo "--- the admin server's log"
cat "$server_dir/adminserver.log" 2>/dev/null || echo "(nothing logged)"
echo "--- qvconf.rec"
"$bin/qvconftool" dump | grep -E "acmbasetimeout|acmmaxretries|primary|addr3" || true
echo "--- failover.dat"
"$bin/qvconftool" failover || true

echo "--- the primary goes down; a server answers at its alias 127.0.0.23"
kill "${pids[0]}"
start_server 127.0.0.23
enroll -conf
echo "--- qvconf.rec now names"
"$bin/qvconftool" dump | grep -E "primary|addr3" || true

echo "--- the event log"
cat "$AGENT_ROOT/eventlog/Application.log" 2>/dev/null || echo "(empty)"
