#!/usr/bin/env bash
# The whole demo, three times side by side (each with its own directory,
# ports and instance name): a fault-free fleet passes; a device that
# refuses the transfer (memory fault at HES) and an extra mute device that
# should have been updated each fail it, and the table marks that device.
# Skipped (exit 77) while the program does not answer on its HTTP control
# server at start-up.
set -uo pipefail
demo=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

start() {  # name, options...: runs one demo in the background
  local name=$1
  shift
  "$demo" --directory "$work/$name" "$@" > "$work/$name.out" 2>&1 &
  pids[$name]=$!
}

check() {  # name, expected status
  local name=$1 expected=$2 status
  wait "${pids[$name]}"
  status=$?
  if [ "$status" -eq 3 ]; then
    cat "$work/$name.out"
    echo "SKIPPED: the program does not answer HTTP at start-up; this test needs a program that starts its"
    echo "control server with [HTTP] Server Without Page=1 and answers GET /Results.csv"
    exit 77
  fi
  if [ "$status" -ne "$expected" ]; then
    cat "$work/$name.out"
    echo "FAIL: $name: exit status $status, expected $expected"
    exit 1
  fi
  echo "ok: $name: exit status $status"
}

declare -A pids
# A run that ends this script early stops the demos still running; each stops
# its own program and simulator on SIGTERM.
trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done; wait' EXIT
start fault-free
# Device 2 (0xA000000000000003) is one to update; it answers HES with a memory fault.
start memory-fault --fault memory-fault:2
# A seventeenth device (0xA000000000000011), of the image's product on an older version, mute.
start extra-mute --extra-mute

# The row of a device in the closing table.
row() { grep -E "^0x$2 " "$work/$1.out" || true; }

check fault-free 0
grep -q "DEMO PASSED" "$work/fault-free.out" || { cat "$work/fault-free.out"; echo "FAIL: no DEMO PASSED"; exit 1; }
if grep -E "^0xA0" "$work/fault-free.out" | grep -q FAULT; then
  cat "$work/fault-free.out"; echo "FAIL: a FAULT row in a passing run"; exit 1
fi

check memory-fault 1
r=$(row memory-fault A000000000000003)
case $r in
  *FAULT*) echo "ok: the table marks it: $r" ;;
  *) cat "$work/memory-fault.out"; echo "FAIL: device 2 is not marked"; exit 1 ;;
esac
grep -q "0xA000000000000003: should have been updated" "$work/memory-fault.out" ||
  { cat "$work/memory-fault.out"; echo "FAIL: the problem is not named"; exit 1; }

check extra-mute 1
r=$(row extra-mute A000000000000011)
case $r in
  *FAULT*) echo "ok: the table marks it: $r" ;;
  *) cat "$work/extra-mute.out"; echo "FAIL: the extra mute device is not marked"; exit 1 ;;
esac
exit 0
