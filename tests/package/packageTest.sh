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
# The namespace's loopback interface is brought up, since the services below
# talk to their control servers on 127.0.0.1.
if [[ -z ${DORVANE_PACKAGE_TEST_NAMESPACE:-} ]] && command -v ip >/dev/null &&
   unshare --user --map-root-user --net ip link set lo up 2>/dev/null; then
  DORVANE_PACKAGE_TEST_NAMESPACE=1 exec unshare --user --map-root-user --net \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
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
if [[ -d $source/web ]]; then
  # The page the program serves: a link to the installed one.
  [[ -L $dir1/web && $(readlink -f "$dir1/web") == $(readlink -f "$usr/share/dorvane/web") ]] ||
    fail "no link web to the installed page in $dir1"
fi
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

# ---- One host per dongle as a service: the template unit, checked by systemd,
# and its command line and environment started by hand for two instances
# side by side (no service manager runs here).
unit=$usr/lib/systemd/system/dorvane@.service
[[ -f $unit ]] || fail "dorvane@.service missing"
mkdir -p "$root/etc/systemd/system"
# The targets and slices the unit's default dependencies name, from this system.
cp -L /lib/systemd/system/*.target /lib/systemd/system/*.slice "$root/etc/systemd/system/"
verified=$(systemd-analyze verify --root="$root" dorvane@bench1.service 2>&1) || fail "systemd-analyze verify: $verified"
[[ -z $verified ]] || fail "systemd-analyze verify: $verified"
for key in 'User=dorvane' 'SupplementaryGroups=dialout' 'Restart=on-failure' 'KillSignal=SIGTERM' \
           'StartLimitBurst=5' 'Environment=DORVANE_INSTANCE=%i' 'Environment=QT_QPA_PLATFORM=offscreen'; do
  grep -qx "$key" "$unit" || fail "the unit lacks $key"
done
control=$root/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
  [[ -x $control/$script ]] || fail "maintainer script $script missing"
  sh -n "$control/$script" || fail "maintainer script $script does not parse"
done
grep -q 'useradd --system' "$control/postinst" && grep -q 'groups dialout' "$control/postinst" ||
  fail "postinst does not make the system user in dialout"

# A TCP port of 127.0.0.1 that nobody listens on.
freePort() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  fail "no free port"
}
# GET of a document from 127.0.0.1:port, the whole answer.
get() {
  local port=$1 path=$2
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$path" "$port" >&3
  timeout 10 cat <&3
  exec 3<&-
}
state=$root/var/lib/dorvane
declare -A pids
# Starts instance $1 as the unit would: its environment and command line with
# %i given, /usr and /var/lib/dorvane taken from the scratch root, in its
# working directory (made as StateDirectory= makes it).
serviceStart() {
  local name=$1 command line
  local environment=()
  while IFS= read -r line; do environment+=("${line//%i/$name}"); done < <(sed -n 's/^Environment=//p' "$unit")
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  command=${command//%i/$name}
  command=${command//\/var\/lib\/dorvane/$state}
  command=$root$command
  mkdir -p "$state/$name"
  # shellcheck disable=SC2086 # the unit's command line is split on blanks, as systemd splits it
  (cd "$state/$name" && exec env -u HOME -u XDG_DATA_HOME "${environment[@]}" $command) \
    >"$root/$name.out" 2>&1 &
  pids[$name]=$!
  for _ in $(seq 1 300); do
    [[ -e $state/$name/Dorvane.lck ]] && return 0
    kill -0 "${pids[$name]}" 2>/dev/null || fail "instance $name ended at start: $(cat "$root/$name.out")"
    sleep 0.1
  done
  fail "instance $name did not start within 30 s"
}
serviceStop() {
  local name=$1 status=0
  kill -TERM "${pids[$name]}"
  wait "${pids[$name]}" || status=$?
  unset "pids[$name]"
  ((status == 0)) || fail "instance $name exited with $status after SIGTERM"
}
cleanupServices() {
  local name
  for name in "${!pids[@]}"; do kill -TERM "${pids[$name]}" 2>/dev/null || true; wait "${pids[$name]}" 2>/dev/null || true; done
  cleanup
}
trap cleanupServices EXIT

one=bench1-$$
two=bench2-$$
# The first start of an instance writes its first LoRaHost.cfg: the control
# server on, on 127.0.0.1 (at the default port, so only when that is free).
if ! (exec 3<>/dev/tcp/127.0.0.1/56700) 2>/dev/null; then
  serviceStart "$one"
  grep -q '^Server Without Page=1' "$state/$one/LoRaHost.cfg" || fail "no first LoRaHost.cfg for the service"
  grep -q '^Address=127.0.0.1' "$state/$one/LoRaHost.cfg" || fail "the first LoRaHost.cfg does not keep the server local"
  [[ $(get 56700 /metrics) == *"dorvane_instance=\"$one\""* ]] || fail "the first configuration's server does not answer"
  serviceStop "$one"
fi
# Each instance with its own ports; both run at once.
port1=$(freePort)
port2=$(freePort)
[[ $port1 != "$port2" ]] || port2=$(freePort)
for pair in "$one:$port1" "$two:$port2"; do
  mkdir -p "$state/${pair%%:*}"
  printf '[HTTP]\r\nServer Without Page=1\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "${pair##*:}" >"$state/${pair%%:*}/LoRaHost.cfg"
done
serviceStart "$one"
serviceStart "$two"
for pair in "$one:$port1" "$two:$port2"; do
  name=${pair%%:*}
  answer=$(get "${pair##*:}" /metrics) || fail "instance $name does not answer on its port"
  [[ $answer == *"dorvane_instance=\"$name\",version=\"$version\""* ]] || fail "instance $name's metrics: $answer"
  cmp -s "$state/$name/Dorvane" "$usr/lib/dorvane/Dorvane" || fail "instance $name does not run a copy of the program"
  [[ -f $state/$name/LoRaHostEmbeddedProducts.json ]] || fail "instance $name has no catalogue"
  [[ -e $state/$name/Dorvane.lck ]] || fail "instance $name has no lock file in its directory"
done
serviceStop "$one"
serviceStop "$two"
[[ ! -e $state/$one/Dorvane.lck && ! -e $state/$two/Dorvane.lck ]] || fail "a service left its lock file"
grep -q '^Port=' "$state/$two/LoRaHost.cfg" || fail "instance $two's configuration was not kept"
# A configuration without the control server is started, with a word in the journal.
printf '[HTTP]\r\nPort=%s\r\n' "$port1" >"$state/$one/LoRaHost.cfg"
serviceStart "$one"
serviceStop "$one"
grep -q 'does not set Server Without Page=1' "$root/$one.out" || fail "no warning for a service without its control server"
echo "services $one and $two: started by the unit's command line, side by side"
if [[ -n $holder ]]; then
  kill -0 "$holder" 2>/dev/null || fail "the default-named Dorvane did not run throughout"
fi
echo "package $deb: $(stat -c %s "$deb") bytes, installed and run"
