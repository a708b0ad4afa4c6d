# Debian 12 packages the project builds and tests with; installed only when
# something is missing, so a prepared machine does not touch apt at all.
DORVANE_BUILD_PACKAGES=(
  cmake g++ make
  qt6-base-dev qt6-serialport-dev
  libboost-dev libsimpleini-dev libsodium-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  clang libclang-rt-14-dev
  dpkg-dev desktop-file-utils
  file  # CPack's Debian generator inspects each packaged file with it
  chromium
  systemd prometheus
  chromium xdg-utils iproute2
)

install_build_deps() {
  local missing=() p
  for p in "${DORVANE_BUILD_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  # Node.js and npm run the browser test (tests/web, which installs its npm
  # packages itself); a Node.js installed otherwise than from Debian is kept.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if ((${#missing[@]})); then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
