#!/usr/bin/env bash
# Runs the application against the local stand-in server:
#   bash scripts/run.sh [flowwallet options...]
# Builds what is missing (the program and the stand-ins), starts appserver with demo data on
# 127.0.0.1:9099 with its database under the home directory (HOME/appserver/), the object
# store, and the analytics collector on 127.0.0.1:9098 (the program's default analytics
# host, database under HOME/collector/), the stand-in carrier peer (token service on
# 127.0.0.1:9096, forward proxy on 127.0.0.1:9097) that appserver's carrier settings point
# at, and starts flowwallet against them. The home
# directory is FLOWWALLET_HOME, else ~/.local/share/flowwallet. With no display, the
# program runs headless through scripts/tour.txt and writes its pictures to
# HOME/screenshots. The servers stop when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

home="${FLOWWALLET_HOME:-$HOME/.local/share/flowwallet}"
mkdir -p "$home"
home=$(cd "$home" && pwd)
export FLOWWALLET_HOME="$home"

# Build: reuse the test build when there is one, else configure it as scripts/test.sh does,
# so that running the tests afterwards does not compile everything a second time.
build=build
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DFW_WERROR="${FW_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g1" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target flowwallet appserver objectstore collector carrierpeer
program="$root/$build/app/flowwallet"
appserver="$root/$build/tools/appserver/appserver"
objectstore="$root/$build/tools/objectstore/objectstore"
collector="$root/$build/tools/collector/collector"
carrierpeer="$root/$build/tools/carrierpeer/carrierpeer"

port_answers() {
    (exec 3<>/dev/tcp/127.0.0.1/9099) 2>/dev/null
}

server_pid=""
store_pid=""
collector_pid=""
carrier_pid=""
stop_server() {
    for pid in "$server_pid" "$store_pid" "$collector_pid" "$carrier_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}
trap stop_server EXIT

# The object store for avatars on 127.0.0.1:9000, with a key pair of this home directory
# (kept owner-only; handed to the store and to appserver through the environment only).
store_dir="$home/objectstore"
mkdir -p "$store_dir"
chmod 700 "$store_dir"
if [ ! -s "$store_dir/key" ]; then
    (umask 077 && printf 'local:%s\n' "$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')" > "$store_dir/key")
fi
store_key=$(cat "$store_dir/key")
if (exec 3<>/dev/tcp/127.0.0.1/9000) 2>/dev/null; then
    echo "run: something already answers on 127.0.0.1:9000; using it as the object store"
else
    FW_OBJECTSTORE_KEYS="$store_key" "$objectstore" --port 9000 --data "$store_dir/data" --bucket avatars \
        >"$store_dir/objectstore.log" 2>&1 &
    store_pid=$!
fi
export FW_APPSERVER_CS_BUCKET=avatars
export FW_APPSERVER_CS_ENDPOINT=http://127.0.0.1:9000
export FW_APPSERVER_CS_KEY="${store_key%%:*}"
export FW_APPSERVER_CS_SECRET="${store_key#*:}"
export FW_APPSERVER_CS_DIR=headimg

# The stand-in carrier peer, so that the home starts the carrier's directed-flow set-up: a
# token secret of this home directory (owner-only; handed to the peer and to appserver
# through the environment only), the China Mobile / China Unicom proxy and the China
# Telecom token service. The application identifier is the program's default
# "carrierAppSign".
carrier_dir="$home/carrierpeer"
mkdir -p "$carrier_dir"
chmod 700 "$carrier_dir"
if [ ! -s "$carrier_dir/secret" ]; then
    (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' > "$carrier_dir/secret")
fi
carrier_key=flowwallet-demo
if (exec 3<>/dev/tcp/127.0.0.1/9096) 2>/dev/null || (exec 3<>/dev/tcp/127.0.0.1/9097) 2>/dev/null; then
    echo "run: something already answers on 127.0.0.1:9096 or 9097; using it as the carrier peer"
else
    FW_CARRIERPEER_SECRET="$(cat "$carrier_dir/secret")" "$carrierpeer" --token-port 9096 --proxy-port 9097 \
        --app-key "$carrier_key" --app-sign com.example.flowwallet.a >"$carrier_dir/carrierpeer.log" 2>&1 &
    carrier_pid=$!
    echo "run: carrier peer on 127.0.0.1:9096 (token) and 9097 (proxy), log $carrier_dir/carrierpeer.log"
fi
carrier_options=(--direct-flow-start --cm-proxy 127.0.0.1:9097 --cu-proxy 127.0.0.1:9097 --ct-key "$carrier_key")

# The phone the demo plays, unless this home directory already says otherwise: a China
# Mobile SIM (device.json) on a mobile network (the reachability override), so the home
# sets up the carrier proxy; and the program's token-service settings pointing at the
# peer, for a China Telecom SIM ("mobileNetworkCode": "03").
prefs="$home/Library/Preferences"
mkdir -p "$prefs"
if [ ! -e "$home/device.json" ]; then
    printf '%s\n' '{"carrier": {"carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00"}}' \
        >"$home/device.json"
    echo "run: the phone is a China Mobile one ($home/device.json)"
fi
if [ ! -e "$prefs/network-reachability-flags" ]; then
    echo 0x40002 >"$prefs/network-reachability-flags"
    echo "run: the phone is on a mobile network (remove $prefs/network-reachability-flags for the real one)"
fi
# Adds a text setting to the program's defaults store (one JSON object) when it has none
# of that name.
add_setting() {
    local file="$prefs/defaults.json"
    if [ ! -s "$file" ] || grep -q '^[[:space:]]*{[[:space:]]*}[[:space:]]*$' "$file"; then
        printf '{"%s": "%s"}\n' "$1" "$2" >"$file"
    elif ! grep -q "\"$1\"" "$file"; then
        sed -i "0,/{/s//{\"$1\": \"$2\", /" "$file"
    fi
}
add_setting carrierTokenHost 127.0.0.1:9096
add_setting carrierTokenAddress 127.0.0.1:9096

if port_answers; then
    echo "run: something already answers on 127.0.0.1:9099 (an appserver of an earlier run?); using it"
else
    log="$home/appserver.log"
    FW_APPSERVER_CT_SECRET="$(cat "$carrier_dir/secret")" \
        "$appserver" --port 9099 --home-db --seed-demo "${carrier_options[@]}" >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q "^listening on" "$log" 2>/dev/null && break
        if ! kill -0 "$server_pid" 2>/dev/null; then
            echo "run: appserver did not start:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
    if ! grep -q "^listening on" "$log"; then
        echo "run: appserver did not start listening within 10 s (see $log)" >&2
        exit 1
    fi
    echo "run: appserver with demo data on 127.0.0.1:9099 (database under $home/appserver, log $log)"
    echo "run: demo accounts are in tools/appserver/README.md (13800138000 / demo1234)"
fi

# The analytics collector, where the program's usage analytics go (127.0.0.1:9098 is the
# program's default analytics host); `collector --summary --home-db` shows what it holds.
if (exec 3<>/dev/tcp/127.0.0.1/9098) 2>/dev/null; then
    echo "run: something already answers on 127.0.0.1:9098 (a collector of an earlier run?); using it"
else
    "$collector" --port 9098 --home-db >"$home/collector.log" 2>&1 &
    collector_pid=$!
    echo "run: analytics collector on 127.0.0.1:9098 (database under $home/collector, log $home/collector.log)"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$program" --home "$home" "$@"
else
    shots="$home/screenshots"
    mkdir -p "$shots"
    echo "run: no display: running headless through scripts/tour.txt"
    status=0
    (cd "$shots" && "$program" --headless --home "$home" --script "$root/scripts/tour.txt" "$@") || status=$?
    echo "run: screenshots are in $shots:"
    ls -1 "$shots"
    exit "$status"
fi
