#!/bin/bash
# Processor time of the real program while it waits for devices: a copy of
# the program in loopback mode with no device simulator, run without a
# display (QT_QPA_PLATFORM=offscreen) and on a virtual X display (xvfb-run),
# its utime + stime read from /proc/PID/stat over a measuring window.
#
#   bench/program/idleCpu.sh PROGRAM [SECONDS] [offscreen|xvfb|both]
# PROGRAM: the built program (build/release/console/Dorvane). SECONDS: the
# measuring window (20). Prints one line per platform.
set -u
program=${1:?usage: idleCpu.sh PROGRAM [SECONDS] [offscreen|xvfb|both]}
seconds=${2:-20}
which=${3:-both}
hz=$(getconf CLK_TCK)

run_one() {
    local platform=$1
    local dir
    dir=$(mktemp -d /tmp/dorvane-idle.XXXXXX)
    cp "$program" "$dir/Dorvane"
    printf '[HOST]\nPort=%d\nPeer Port=%d\n[DEBUG]\nHOST=1\n[DEVICE]\nTransfert Mode=0\n' \
        $((40000 + RANDOM % 20000)) $((40000 + RANDOM % 20000)) >"$dir/LoRaHost.cfg"
    printf '[\n  {\n    "embedded product name": "PROD",\n    "transfer buffer size": 64,\n    "displayed product name": "Product"\n  }\n]\n' \
        >"$dir/LoRaHostEmbeddedProducts.json"
    local pid
    if [ "$platform" = offscreen ]; then
        QT_QPA_PLATFORM=offscreen "$dir/Dorvane" >"$dir/program.log" 2>&1 &
        pid=$!
    else
        xvfb-run -a env QT_QPA_PLATFORM=xcb "$dir/Dorvane" >"$dir/program.log" 2>&1 &
        local wrapper=$!
        pid=
        for _ in $(seq 100); do
            pid=$(pgrep -P "$wrapper" -x Dorvane || true)
            [ -z "$pid" ] && for child in $(pgrep -P "$wrapper"); do pid=$(pgrep -P "$child" -x Dorvane || true); [ -n "$pid" ] && break; done
            [ -n "$pid" ] && break
            sleep 0.1
        done
    fi
    if [ -z "$pid" ]; then echo "$platform: the program did not start"; return 1; fi
    sleep 3  # start-up and the first cycles
    read -r a < <(awk '{print $14 + $15}' "/proc/$pid/stat")
    local t0; t0=$(date +%s.%N)
    sleep "$seconds"
    read -r b < <(awk '{print $14 + $15}' "/proc/$pid/stat")
    local t1; t1=$(date +%s.%N)
    kill "$pid"
    wait 2>/dev/null
    awk -v a="$a" -v b="$b" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v p="$platform" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" \
        'BEGIN { printf "%-9s idle CPU %.3f %% of a core (%d ticks of 1/%d s in %.1f s; load average %s)\n", p, 100 * (b - a) / hz / (t1 - t0), b - a, hz, t1 - t0, l }'
    rm -rf "$dir"
}

[ "$which" = offscreen ] || [ "$which" = both ] && run_one offscreen
[ "$which" = xvfb ] || [ "$which" = both ] && run_one xvfb
exit 0
