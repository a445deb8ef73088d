#!/usr/bin/env bash
# Builds the gateway and runs it on the bundled example: the station
# simulator kpsim with the stations of examples/iec104.cfg, and fieldgate on
# a copy of examples/ in a temporary FIELDGATE_HOME. Ctrl-C stops both.
#
# fieldgate detaches and watches itself, so it is stopped by the ids of the
# processes that run its copy in that directory, and by nothing broader. The
# copy has a name of its own, so its watcher counts only its own instances,
# and FIELDGATE_TEST_NO_REBOOT=1 keeps the watcher from rebooting this
# machine should it ever count too many.
#
# The set-up is the whole test set-up (scripts/setup.sh): it installs what is
# missing, which needs root. The build uses every core and shows its progress.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake --preset default >/dev/null
echo "building fieldgate, kpsim and libtagserve.so (preset default)"
cmake --build --preset default -j"$(nproc)" --target fieldgate kpsim tagserve

# shellcheck source=run-kpsim-example.sh
source scripts/run-kpsim-example.sh

home=$(mktemp -d "${TMPDIR:-/tmp}/fieldgate-example.XXXXXX")
name="fgex$$"
program="$home/$name"
cp -r examples/. "$home/"
cp build/default/fieldgate "$program"
# The OPC UA library the service loads from its own directory.
cp build/default/libtagserve.so "$home/"

fieldgate_pids() {
    local pid
    for pid in $(pgrep -x "$name" || true); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$program" ] && echo "$pid"
    done
    return 0
}

# Whether a process of this fieldgate listens on TCP port $1: the inodes of
# the listening sockets of that port (state 0A in /proc/net/tcp*) among the
# descriptors of its processes.
fieldgate_listens_on() {
    local hex inodes pid inode
    hex=$(printf '%04X' "$1")
    inodes=$(awk -v port=":$hex" '$2 ~ port "$" && $4 == "0A" { print $10 }' /proc/net/tcp /proc/net/tcp6)
    for pid in $(fieldgate_pids); do
        for inode in $inodes; do
            ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
        done
    done
    return 1
}

# Waits up to 60 s for the service to listen on port $1; gives up at once
# when "log_iec104.txt" holds a line with $2 (the service's word of failure).
await_listening() {
    local round
    for round in $(seq 1 300); do
        fieldgate_listens_on "$1" && return 0
        [ -n "${2:-}" ] && grep -qs "$2" "$home/log_iec104.txt" && return 1
        sleep 0.2
    done
    return 1
}

stop_all() {
    trap - EXIT INT TERM
    local round pids
    # A few rounds: a watcher may be launching its successor just now.
    for round in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(fieldgate_pids)
        [ -z "$pids" ] && break
        # shellcheck disable=SC2086
        kill $pids 2>/dev/null || true
        sleep 0.3
    done
    stop_kpsim_example
    echo "stopped; logs and files stay in $home"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

start_kpsim_example "$here/build/default/kpsim" "$home/kpsim.log"
FIELDGATE_HOME="$home" FIELDGATE_TEST_NO_REBOOT=1 "$program"

port=$(sed -n 's/^Port_WebServ=\([0-9]*\).*/\1/p' "$home/cnf.ini" | tr -d '\r')
port=${port:-80}
ua_port=$(sed -n 's/^OPC_UA_Port,\([0-9]*\).*/\1/p' "$home/iec104.cfg" | tr -d '\r' | head -n 1)
ua_port=${ua_port:-16670}
echo "fieldgate runs in $home (kpsim output in kpsim.log)"
if await_listening "$port" "Web Serv Error"; then
    echo "web page: http://localhost:$port/ (transfer password \"example\")"
else
    echo "fieldgate FAILED to listen on port $port (taken by another program?); its reason is in $home/log_iec104.txt" >&2
    exit 1
fi
if await_listening "$ua_port"; then
    echo "OPC UA: opc.tcp://localhost:$ua_port (anonymous, writable)"
else
    echo "OPC UA is NOT listening on port $ua_port; see $home/log_iec104.txt and $home/log_stderr.txt" >&2
fi
echo "Both listen on all network interfaces of this machine, not only on localhost."
echo "Ctrl-C stops fieldgate and kpsim"
while true; do
    sleep 1
done
