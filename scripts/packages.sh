# Shared by the run, test and bench scripts: install Debian packages that
# are missing, and nothing when all are present.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq "${missing[@]}"
}

# What the program needs to build and run.
RUNTIME_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libjpeg62-turbo-dev libpng-dev
  libasound2-dev libgnutls28-dev ca-certificates libicu-dev fonts-liberation2 fonts-dejavu-core dbus xvfb
  xauth)
# What the tests add: the test framework, the real servers the tests start
# on loopback, and clang for the fuzz targets.
TEST_PACKAGES=(libgtest-dev libgmock-dev nginx-light tinyproxy openssl curl clang libclang-rt-14-dev x11-utils xdotool
  vsftpd libpam-wrapper libnss-wrapper python3-doc debian-reference-en)
# The gopher server the gopher tests start, and the socket wrapper it runs
# under (it serves one connection on its standard input and output).
TEST_PACKAGES+=(gophernicus socat)
# For asking the X server whether a window manager runs, and the Wayland
# kiosk compositor that the kiosk test runs the browser under.
RUNTIME_PACKAGES+=(libxcb1-dev)
TEST_PACKAGES+=(cage xwayland qt6-wayland)
# What the benchmarks compare against.
BENCH_PACKAGES=(libbenchmark-dev libxml2-dev libgif-dev curl nginx-light chromium
  vsftpd libpam-wrapper libnss-wrapper dillo links2)

ncores() { nproc 2>/dev/null || echo 2; }
