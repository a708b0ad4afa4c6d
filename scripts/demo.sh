#!/usr/bin/env bash
# The loopback demo, run by itself: builds Dorvane, then dorvane-demo
# prepares build/demo (a copy of the program in loopback mode, a catalogue of
# two products, the firmware of product PRODA and a keys list), starts
# sixteen simulated devices (two products, mixed versions, one mute, 10 %
# loss each way) and the program (a window when there is a display, none
# otherwise), loads the firmware over the program's HTTP control interface,
# prints the run a line at a time, closes the program and prints a table of
# every device with a verdict. The demo's exit status is dorvane-demo's:
# 0 when every device ended as it should.
#
# Options are passed on to dorvane-demo: --manual for the operator's demo in
# the window, --help for the others.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_build_deps
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)" --target Dorvane dorvane-devsim dorvane-demo

set +e
build/release/tools/demo/dorvane-demo --directory build/demo "$@"
status=$?
set -e
case $status in
  0) echo "The demo passed." ;;
  3) echo "The demo could not run: this build's program does not answer on its HTTP control server." ;;
  130) echo "The demo was interrupted." ;;
  *) echo "The demo failed (exit status $status); see the table above and build/demo." ;;
esac
exit $status
