# Shared by the run, test and bench scripts: install Debian packages that
# are missing, and nothing when all are present.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # apt's own output goes to a log; the screen gets one line, or the end of
  # the log when the installation fails.
  mkdir -p build
  local log=build/packages.log
  echo "Installing ${missing[*]} (apt's output: $log)"
  # sudo resets the environment: the setting must travel on its command line.
  local run=(env DEBIAN_FRONTEND=noninteractive)
  [ "$(id -u)" -ne 0 ] && run=(sudo "${run[@]}")
  "${run[@]}" apt-get update -q >"$log" 2>&1 || true
  if ! "${run[@]}" apt-get install -y -q "${missing[@]}" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "Installing the packages failed; see $log" >&2
    return 1
  fi
}

# What the program needs to build and run.
RUNTIME_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libjpeg62-turbo-dev libpng-dev
  libasound2-dev libgnutls28-dev ca-certificates libicu-dev fonts-liberation2 fonts-dejavu-core dbus xvfb
  xauth)
# What the tests add: the test framework, the real servers the tests start
# on loopback, and clang for the fuzz targets.
TEST_PACKAGES=(libgtest-dev nginx-light tinyproxy openssl curl clang libclang-rt-14-dev x11-utils xdotool
  vsftpd libpam-wrapper libnss-wrapper python3-doc debian-reference-en)
# The gopher server the gopher tests start, and the socket wrapper it runs
# under (it serves one connection on its standard input and output).
TEST_PACKAGES+=(gophernicus socat)
# The mail server the mail tests start.
TEST_PACKAGES+=(python3-aiosmtpd)
# The proxy that fetches ftp:// addresses for the proxy tests (tinyproxy
# speaks only HTTP to the servers behind it). The tests run it from a
# configuration of their own on a free port; a system service the package
# may start is left alone.
TEST_PACKAGES+=(squid)
# The news server the news tests start (from a configuration of their own;
# see ensure_news_server).
NEWS_SERVER_PACKAGES=(inn2)
# For asking the X server whether a window manager runs, and the Wayland
# kiosk compositor that the kiosk test runs the browser under.
RUNTIME_PACKAGES+=(libxcb1-dev)
TEST_PACKAGES+=(cage xwayland qt6-wayland)
# What scripts/run adds to show the browser without a display: the
# virtual screen and the tools to take a picture of it.
HEADLESS_PACKAGES=(xvfb xauth x11-apps imagemagick)
# Reading back what the picture viewer put on the clipboard and printed.
TEST_PACKAGES+=(xclip poppler-utils)
# A D-Bus client nobody here wrote, to drive the program interface.
TEST_PACKAGES+=(libglib2.0-bin)
# A client of our own on a D-Bus library nobody here wrote, to listen for
# the program interface's notifications.
TEST_PACKAGES+=(python3-dbus python3-gi)
# What the benchmarks compare against.
BENCH_PACKAGES=(libbenchmark-dev libxml2-dev libgif-dev curl nginx-light chromium
  vsftpd libpam-wrapper libnss-wrapper dillo links2)

# inn2's own set-up stops on a machine whose name has no domain (its
# message ids need one). The tests never read the system's inn.conf, so
# there it is given a placeholder domain and the set-up is finished.
ensure_news_server() {
  ensure_packages "${NEWS_SERVER_PACKAGES[@]}" 2>/dev/null && return 0
  local conf=/etc/news/inn.conf sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if [ -f "$conf" ] && ! grep -q '^domain:' "$conf"; then
    printf '\n# This machine'"'"'s name has no domain.\ndomain: localdomain\n' | "${sudo[@]}" tee -a "$conf" >/dev/null
  fi
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --configure --pending >>build/packages.log 2>&1; then
    tail -n 30 build/packages.log >&2
    echo "Setting up the news server failed; see build/packages.log" >&2
    return 1
  fi
  dpkg-query -W -f='${Status}' "${NEWS_SERVER_PACKAGES[@]}" | grep -q 'install ok installed'
}

ncores() { nproc 2>/dev/null || echo 2; }
