#!/usr/bin/env bash
# A gallery of every screen at every size of the phone:
#   bash scripts/gallery.sh [--out DIR] [--build DIR] [--check-only] [--sizes "WxH@S ..."]
# Starts the stand-in servers on free ports (an application server with demo data for each
# size, one analytics collector, and a carrier proxy that asks for credentials), then, for
# each screen size in parallel, runs the program headless through three walks, one after
# another: scripts/gallery.txt logs in with the demo account and opens every screen the
# program registers (the tabs, the pushed screens with the values their openers give, the
# popups, sheets, alerts and messages they offer, the launch screen);
# scripts/gallery-offline.txt starts that phone again without network; and
# scripts/gallery-proxy.txt starts a phone that has not logged in behind the proxy, which
# brings up the HTTP client's credentials sheet. Each writes a picture of each screen and
# checks each as a person would see it (the driver's check: text that does not fit,
# controls out of reach, a field typed into under the keyboard, an alert covered, a screen
# that does not settle). DIR (default build/gallery) gets one folder of pictures per size
# and index.html, which shows them side by side. With --check-only no picture is drawn
# (the walks and their checks are the same); the test suite runs it so. Exit status 0 when
# every run passed its checks, 1 otherwise (each size's output is in DIR/SIZE/run.log, one
# part a walk), 2 for bad arguments.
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
carrierpeer="$built/tools/carrierpeer/carrierpeer"
if [ ! -x "$program" ] || [ ! -x "$appserver" ] || [ ! -x "$collector" ] || [ ! -x "$carrierpeer" ]; then
    if [ ! -f "$built/build.ninja" ]; then
        . scripts/build-config.sh
        cmake -S . -B "$built" -G Ninja "${normal_build_flags[@]}" >/dev/null
    fi
    cmake --build "$built" --target flowwallet appserver collector carrierpeer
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

# Whether the server started last has ended; if so, says so with its exit status and what
# it said, so that a wait for it stops at once.
server_ended() { # NAME LOG
    local pid=${pids[-1]} status=0
    kill -0 "$pid" 2>/dev/null && return 1
    wait "$pid" || status=$?
    echo "gallery: $1 ended before it started (exit status $status):" >&2
    cat "$2" >&2
}

# Starts a server that prints "listening on HOST:PORT"; its port goes to $started_port.
# Each server has a minute to start, the test suite's watchdog: the suite runs this on
# machines that may be busy.
started_port=
start_server() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1200); do
        if grep -q "^listening on" "$log" 2>/dev/null; then
            started_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$log" | head -n 1)
            return 0
        fi
        server_ended "$1" "$log" && return 1
        sleep 0.05
    done
    echo "gallery: $1 did not start (see $log):" >&2
    cat "$log" >&2
    return 1
}

start_server "$work/collector.log" "$collector" --port 0 --db "$work/collector.db"
collector_port=$started_port
# The proxy of the third walk: every request through it is asked for credentials. Its
# token service is not used.
"$carrierpeer" --proxy-mode 407 >"$work/carrierpeer.log" 2>&1 &
pids+=($!)
proxy_port=
for _ in $(seq 1200); do
    # The log is made by the server's own redirection, which may not have happened yet.
    proxy_port=$(sed -n 's/.*forward proxy on [^:]*:\([0-9]*\).*/\1/p' "$work/carrierpeer.log" 2>/dev/null | head -n 1 || true)
    [ -n "$proxy_port" ] && break
    server_ended "$carrierpeer" "$work/carrierpeer.log" && exit 1
    sleep 0.05
done
if [ -z "$proxy_port" ]; then
    echo "gallery: $carrierpeer did not start:" >&2
    cat "$work/carrierpeer.log" >&2
    exit 1
fi
version=$(sed -n 's/.*"shortVersion": *"\([^"]*\)".*/\1/p' resources/Info.json)
walks=(gallery gallery-offline gallery-proxy)
for walk in "${walks[@]}"; do
    if [ "$check_only" = 1 ]; then
        grep -v '^screenshot ' "$root/scripts/$walk.txt" >"$work/$walk.txt"
    else
        cp "$root/scripts/$walk.txt" "$work/$walk.txt"
    fi
done

# A phone's home: this version has run before (no guide), the server is the stand-in, the
# phone is a China Mobile one on a working network, and analytics go to the collector.
make_home() {
    local home=$1 port=$2
    mkdir -p "$home/Library/Preferences"
    printf '{"last_run_version_of_application": "%s", "ip": "127.0.0.1", "port": "%s", "isRemActPwd": "1",
 "anLogHost": "127.0.0.1:%s", "anLogHostFallback": "127.0.0.1:%s"}\n' \
        "$version" "$port" "$collector_port" "$collector_port" >"$home/Library/Preferences/defaults.json"
    echo 0x2 >"$home/Library/Preferences/network-reachability-flags"
    printf '%s\n' '{"networkProbeHost": "127.0.0.1",
 "carrier": {"carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00"}}' >"$home/device.json"
}

# One walk of one size: the program through the walk's script in the size's folder, its
# output added to run.log under the walk's name; false when the run failed.
walk() {
    local size=$1 home=$2 name=$3
    shift 3
    echo "--- $name.txt" >>"$out/$size/run.log"
    (cd "$out/$size" && env "$@" FLOWWALLET_SECRET_STORE=file "$program" --headless --screen "$size" \
        --home "$home" --script "$work/$name.txt" >>run.log 2>&1)
}

run_pids=()
for size in $sizes; do
    dir="$out/$size"
    rm -rf "$dir"
    mkdir -p "$dir"
    start_server "$work/appserver-$size.log" "$appserver" --port 0 --seed-demo --password-iterations 1000 \
        --advert-image "$root/resources/guide_02@2x.png"
    port=$started_port
    home="$work/home-$size"
    make_home "$home" "$port"
    make_home "$work/proxied-$size" "$port"
    # The walks of a size one after another; all of them run, whichever fails.
    (
        status=0
        walk "$size" "$home" gallery || status=1
        echo 0 >"$home/Library/Preferences/network-reachability-flags"
        walk "$size" "$home" gallery-offline || status=1
        walk "$size" "$work/proxied-$size" gallery-proxy "http_proxy=http://127.0.0.1:$proxy_port" || status=1
        exit $status
    ) &
    run_pids+=($!)
done

status=0
i=0
for size in $sizes; do
    if ! wait "${run_pids[$i]}"; then
        status=1
        echo "gallery: $size failed:"
        grep -E "^--- |^line [0-9]+: |^flowwallet: " "$out/$size/run.log" | sed 's/^/  /'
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
