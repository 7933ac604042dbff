#!/usr/bin/env bash
# A gallery of every screen at every size of the phone:
#   bash scripts/gallery.sh [--out DIR] [--build DIR] [--check-only] [--sizes "WxH@S ..."]
# Starts the stand-in servers on free ports (an application server with demo data for each
# size, and one analytics collector), then runs the program headless once per screen size,
# in parallel, through scripts/gallery.txt: it logs in with the demo account and opens every
# screen the program registers (the tabs, the pushed screens with the values their openers
# give, the popups and sheets they offer), writes a picture of each and checks each for
# text that does not fit its view and controls out of reach. DIR (default build/gallery)
# gets one folder of pictures per size and index.html, which shows them side by side.
# With --check-only no picture is drawn (the walk and its checks are the same); the test
# suite runs it so. Exit status 0 when every run passed its checks, 1 otherwise (each run's
# output is in DIR/SIZE/run.log), 2 for bad arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

out=build/gallery
build=build
check_only=0
sizes="320x480@2 320x480@1 320x568@2 375x667@2 414x736@3"
while [ $# -gt 0 ]; do
    case "$1" in
    --out) out=${2:?--out needs a value}; shift 2 ;;
    --build) build=${2:?--build needs a value}; shift 2 ;;
    --check-only) check_only=1; shift ;;
    --sizes) sizes=${2:?--sizes needs a value}; shift 2 ;;
    *) echo "gallery: unknown argument $1" >&2; exit 2 ;;
    esac
done

case "$build" in
/*) built=$build ;;
*) built=$root/$build ;;
esac
program="$built/app/flowwallet"
appserver="$built/tools/appserver/appserver"
collector="$built/tools/collector/collector"
if [ ! -x "$program" ] || [ ! -x "$appserver" ] || [ ! -x "$collector" ]; then
    if [ ! -f "$built/build.ninja" ]; then
        . scripts/build-config.sh
        cmake -S . -B "$built" -G Ninja "${normal_build_flags[@]}" >/dev/null
    fi
    cmake --build "$built" --target flowwallet appserver collector
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop_all EXIT

# Starts a server that prints "listening on HOST:PORT"; its port goes to $started_port.
started_port=
start_server() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
        if grep -q "^listening on" "$log" 2>/dev/null; then
            started_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$log" | head -n 1)
            return 0
        fi
        sleep 0.05
    done
    echo "gallery: $1 did not start (see $log):" >&2
    cat "$log" >&2
    return 1
}

start_server "$work/collector.log" "$collector" --port 0 --db "$work/collector.db"
collector_port=$started_port
version=$(sed -n 's/.*"shortVersion": *"\([^"]*\)".*/\1/p' resources/Info.json)
script="$root/scripts/gallery.txt"
if [ "$check_only" = 1 ]; then
    grep -v '^screenshot ' "$script" >"$work/gallery.txt"
    script="$work/gallery.txt"
fi

run_pids=()
for size in $sizes; do
    dir="$out/$size"
    rm -rf "$dir"
    mkdir -p "$dir"
    home="$work/home-$size"
    mkdir -p "$home/Library/Preferences"
    start_server "$work/appserver-$size.log" "$appserver" --port 0 --seed-demo --password-iterations 1000 \
        --advert-image "$root/resources/guide_02@2x.png"
    port=$started_port
    # This version has run before (no guide), the server is the stand-in, the phone is a
    # China Mobile one on a working network, and analytics go to the collector.
    printf '{"last_run_version_of_application": "%s", "ip": "127.0.0.1", "port": "%s", "isRemActPwd": "1",
 "anLogHost": "127.0.0.1:%s", "anLogHostFallback": "127.0.0.1:%s"}\n' \
        "$version" "$port" "$collector_port" "$collector_port" >"$home/Library/Preferences/defaults.json"
    echo 0x2 >"$home/Library/Preferences/network-reachability-flags"
    printf '%s\n' '{"networkProbeHost": "127.0.0.1",
 "carrier": {"carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00"}}' >"$home/device.json"
    (cd "$dir" && FLOWWALLET_SECRET_STORE=file "$program" --headless --screen "$size" --home "$home" \
        --script "$script" >run.log 2>&1) &
    run_pids+=($!)
done

status=0
i=0
for size in $sizes; do
    if ! wait "${run_pids[$i]}"; then
        status=1
        echo "gallery: $size failed:"
        grep -E "^line [0-9]+: |^flowwallet: " "$out/$size/run.log" | sed 's/^/  /'
    fi
    i=$((i + 1))
done

# The index: a row per picture, a column per size.
if [ "$check_only" = 0 ]; then
    {
        echo '<!doctype html><meta charset="utf-8"><title>flowwallet gallery</title>'
        echo '<style>body{font-family:sans-serif;background:#333;color:#eee}td{vertical-align:top;padding:4px}'
        echo 'img{height:480px;border:1px solid #666}th{text-align:left;font-weight:normal}</style>'
        echo '<table><tr><th></th>'
        for size in $sizes; do echo "<th>$size</th>"; done
        echo '</tr>'
        for name in $(for size in $sizes; do ls "$out/$size"; done | grep '\.png$' | sort -u); do
            echo "<tr><th>${name%.png}</th>"
            for size in $sizes; do
                if [ -f "$out/$size/$name" ]; then
                    echo "<td><a href=\"$size/$name\"><img src=\"$size/$name\" loading=\"lazy\"></a></td>"
                else
                    echo '<td>(none)</td>'
                fi
            done
            echo '</tr>'
        done
        echo '</table>'
    } >"$out/index.html"
    echo "gallery: $out/index.html"
fi
exit "$status"
