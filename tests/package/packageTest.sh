#!/usr/bin/env bash
# packageTest.sh BUILD_DIR VERSION SOURCE_DIR PROGRAM
# Unpacks the Debian package into a scratch root and checks it as installed:
# the files and dependencies, the desktop entry, the web page when the tree
# has one, every tool's --version, and the launcher: the program starts for a
# user in that user's own directory, keeps the configuration between runs,
# refreshes its copy of the program when the installed one changes, and a
# second user's files go elsewhere.
set -euo pipefail

# Where the system lets an unprivileged user have a network namespace, the
# test runs in one of its own: single-instance names live per namespace, so
# a Dorvane under the default name can run beside the test's programs
# throughout, as an operator's would, without touching the machine's.
if [[ -z ${DORVANE_PACKAGE_TEST_NAMESPACE:-} ]] && unshare --user --map-root-user --net true 2>/dev/null; then
  DORVANE_PACKAGE_TEST_NAMESPACE=1 exec unshare --user --map-root-user --net bash "$0" "$@"
fi

build=$1
version=$2
source=$3
program=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb=$build/dorvane_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no package $deb (cmake --build $build --target package makes it)"
[[ $deb -nt $program ]] || fail "$deb is older than $program (cmake --build $build --target package)"

root=$(mktemp -d /tmp/dorvane-package-test-XXXXXX)
running=""
holder=""
cleanup() {
  local p
  for p in $running $holder; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
usr=$root/usr

for f in bin/dorvane bin/dorvane-package bin/dorvane-devsim bin/dorvane-dongle lib/dorvane/Dorvane; do
  [[ -x $usr/$f ]] || fail "$f missing or not executable"
done
for f in lib/dorvane/LoRaHostEmbeddedProducts.json share/applications/dorvane.desktop \
         share/icons/hicolor/scalable/apps/dorvane.svg share/doc/dorvane/examples/99-dorvane.rules; do
  [[ -f $usr/$f ]] || fail "$f missing"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6serialport6 libqt6network6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
desktop=$usr/share/applications/dorvane.desktop
desktop-file-validate "$desktop" || fail "desktop entry not valid"
grep -qx 'Categories=Development;Electronics;' "$desktop" || fail "desktop entry categories"
grep -qx 'Exec=dorvane' "$desktop" || fail "desktop entry command"
grep -qx 'Icon=dorvane' "$desktop" || fail "desktop entry icon"
if [[ -d $source/web ]]; then
  diff -r "$source/web" "$usr/share/dorvane/web" >/dev/null || fail "web/ not installed as it stands"
else
  [[ ! -e $usr/share/dorvane/web ]] || fail "a web directory without a web page in the tree"
fi

for tool in dorvane-package dorvane-devsim dorvane-dongle; do
  out=$("$usr/bin/$tool" --version) || fail "$tool --version failed"
  [[ $out == "$tool $version" ]] || fail "$tool --version printed '$out'"
  "$usr/bin/$tool" --help >/dev/null || fail "$tool --help failed"
done

# In a namespace of its own: a Dorvane under the default single-instance
# name runs while the test does (from a directory of its own).
if [[ -n ${DORVANE_PACKAGE_TEST_NAMESPACE:-} ]]; then
  mkdir -p "$root/holder"
  cp "$usr/lib/dorvane/Dorvane" "$usr/lib/dorvane/LoRaHostEmbeddedProducts.json" "$root/holder/"
  env -u DORVANE_INSTANCE QT_QPA_PLATFORM=offscreen "$root/holder/Dorvane" >"$root/holder.txt" 2>&1 &
  holder=$!
  for _ in $(seq 1 300); do
    [[ -e $root/holder/Dorvane.lck ]] && break
    kill -0 "$holder" 2>/dev/null || fail "the default-named Dorvane ended at start: $(cat "$root/holder.txt")"
    sleep 0.1
  done
  [[ -e $root/holder/Dorvane.lck ]] || fail "the default-named Dorvane did not start within 30 s"
fi

# The test's programs take a single-instance name of their own, so that a
# Dorvane running on the machine under the default name (an operator's, a
# demo) does not stop them.
instance=dorvane-package-test-$$

# Starts the launcher for a user; returns when the program's lock file is
# there (it has started), with its process id in $running.
start() {
  local lock=$1
  shift
  env "$@" DORVANE_INSTANCE="$instance" QT_QPA_PLATFORM=offscreen "$usr/bin/dorvane" >"$root/out.txt" 2>&1 &
  running=$!
  for _ in $(seq 1 300); do
    [[ -e $lock ]] && return 0
    kill -0 "$running" 2>/dev/null || fail "the program ended at start: $(cat "$root/out.txt")"
    sleep 0.1
  done
  fail "the program did not start within 30 s"
}
# SIGTERM closes the window the normal way; the program exits with 0.
stop() {
  kill -TERM "$running"
  local status=0
  wait "$running" || status=$?
  running=""
  ((status == 0)) || fail "the program exited with $status after SIGTERM"
}

home1=$root/home1
mkdir -p "$home1"
dir1=$home1/.local/share/dorvane
start "$dir1/Dorvane.lck" -u XDG_DATA_HOME HOME="$home1"
# While it runs: --help and --version answer without the single-instance guard.
out=$(HOME="$home1" "$usr/bin/dorvane" --version) || fail "dorvane --version failed"
[[ $out == "Dorvane $version" ]] || fail "dorvane --version printed '$out'"
HOME="$home1" "$usr/bin/dorvane" --help | grep -q 'WebSite=' || fail "dorvane --help"
stop
[[ -f $dir1/LoRaHost.cfg ]] || fail "no LoRaHost.cfg in $dir1"
[[ ! -e $dir1/Dorvane.lck ]] || fail "lock file left behind"
cmp -s "$dir1/Dorvane" "$usr/lib/dorvane/Dorvane" || fail "the user's program is not the installed one"
[[ -f $dir1/LoRaHostEmbeddedProducts.json ]] || fail "no catalogue in $dir1"
[[ -z $(find "$usr" -newer "$deb" -name 'LoRa*.cfg' -o -newer "$deb" -name 'Dorvane.lck') ]] ||
  fail "the program wrote into the installed tree"

# The configuration is kept between runs; a changed install replaces the
# user's copy of the program (here: a stale copy under an older stamp).
printf '[TEST]\r\nMarker=kept\r\n' >>"$dir1/LoRaHost.cfg"
echo "0.0.0.0 1 1" >"$dir1/.installed"
printf 'stale' >"$dir1/Dorvane"
start "$dir1/Dorvane.lck" -u XDG_DATA_HOME HOME="$home1"
stop
grep -q '^Marker=kept' "$dir1/LoRaHost.cfg" || fail "the configuration was not kept"
cmp -s "$dir1/Dorvane" "$usr/lib/dorvane/Dorvane" || fail "the user's program was not refreshed"

# A second user, with XDG_DATA_HOME set: their own files, the first user's untouched.
before=$(md5sum "$dir1/LoRaHost.cfg")
home2=$root/home2
mkdir -p "$home2"
dir2=$root/xdg2/dorvane
start "$dir2/Dorvane.lck" HOME="$home2" XDG_DATA_HOME="$root/xdg2"
stop
[[ -f $dir2/LoRaHost.cfg ]] || fail "no LoRaHost.cfg in $dir2"
[[ ! -e $home2/.local/share/dorvane ]] || fail "XDG_DATA_HOME was not used"
[[ $(md5sum "$dir1/LoRaHost.cfg") == "$before" ]] || fail "the second user changed the first user's files"
if [[ -n $holder ]]; then
  kill -0 "$holder" 2>/dev/null || fail "the default-named Dorvane did not run throughout"
fi
echo "package $deb: $(stat -c %s "$deb") bytes, installed and run"
