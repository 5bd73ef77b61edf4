# shellcheck shell=bash
# Installs the Debian packages named, when any is missing. Sourced by the other scripts, which
# use the lists below.
# shellcheck disable=SC2034

missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) != 0 ]]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y" "${missing[@]}" >&2
        exit 1
    fi
    echo "Installing:" "${missing[@]}"
    if [[ -z ${GLIMMERPANE_APT_UPDATED:-} ]]; then
        apt-get update -q
        export GLIMMERPANE_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# What building the program needs.
BUILD_PACKAGES=(g++ cmake pkg-config libxcb1-dev libxcb-xfixes0-dev libxcb-damage0-dev
    libxcb-shm0-dev libxau-dev libjpeg62-turbo-dev libwayland-dev libwayland-bin)
# What the benchmarks need on top (GLIMMERPANE_BENCH): pixman to compare against, Google
# Benchmark, and TurboJPEG for the plain program and the encoder's candidates.
BENCH_PACKAGES=(libpixman-1-dev libbenchmark-dev libturbojpeg0-dev)
# The compositors the Wayland tests and their benchmark run, headless, and swaybg, which draws
# phoc's picture.
COMPOSITOR_PACKAGES=(sway phoc swaybg)
# What the tests need on top: GoogleTest, real X servers (Xvfb, and Xorg with the dummy driver,
# whose screen RandR can resize), a real compositor, a real web server, real browsers
# (Chromium, and firefox-esr for the page's tests again), Node.js to drive them (through
# playwright-core from npm) and libpng to read their screenshots and write sway's backgrounds;
# TurboJPEG to decode; strace to see the program's writes; for the deployment's tests X clients
# to try the display with, curl, what serving and packaging need, and lintian to check the
# package.
TEST_PACKAGES=(libgtest-dev libxcb-render0-dev xvfb xserver-xorg-core xserver-xorg-video-dummy
    "${COMPOSITOR_PACKAGES[@]}" apache2 chromium firefox-esr nodejs libpng-dev libturbojpeg0-dev
    strace x11-utils curl xauth x11-xserver-utils dpkg-dev file lintian)
# What serving the screen needs on top of building: the web server and its htpasswd (for
# --password), an X server for when no display answers, and xhost to let the web server's user
# into a display it did not start.
SERVE_PACKAGES=(apache2 apache2-utils xvfb x11-xserver-utils)
# What building the Debian package needs on top of building: dpkg-shlibdeps and file, with which
# CPack finds the libraries the package depends on.
PACKAGE_PACKAGES=(dpkg-dev file)
# What the checks need on top of the tests: memcheck, clang with its runtime for libFuzzer, the
# format check, shellcheck for the shell scripts, and git to list the files they check.
CHECK_PACKAGES=(valgrind clang libclang-rt-14-dev clang-format git shellcheck)

# sway refuses to run as root, so run as root the Wayland tests and their benchmark start it, and
# phoc, as this system user (tests/support/SwayServer.h names it too), made here when it is
# missing.
COMPOSITOR_USER=glimmerpane-sway
ensure_compositor_user() {
    [[ $(id -u) == 0 ]] || return 0
    id "$COMPOSITOR_USER" >/dev/null 2>&1 && return 0
    echo "Making the system user $COMPOSITOR_USER to run sway for the Wayland tests"
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$COMPOSITOR_USER"
}
