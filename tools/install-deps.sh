#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing. Needs root (or
# sudo) only when something is missing.
#   tools/install-deps.sh build   what building lamp needs (tools/run.sh)
#   tools/install-deps.sh picture what tools/make_picture.sh needs
#   tools/install-deps.sh         everything: the build, the tests, the fuzzing, the
#                                 benchmarks, the package checks and the ARM cross builds
#                                 (tools/test.sh); adds arm64 and armhf to dpkg's
#                                 architectures for the target's libraries
set -euo pipefail

# What building the program needs: the build tools and whatever lamp links. Keep this
# list to that; a library the program comes to link goes here, with its -dev package.
build_packages=(cmake ninja-build g++)

# What the tests, fuzzing, benchmarks and package checks need besides.
test_packages=(
    clang libclang-rt-14-dev clang-format-14 git
    libgtest-dev libgmock-dev libbenchmark-dev ncurses-term
    pkg-config libncurses-dev  # ncurses beside lamp in the benchmarks, terminfo for the tests and fuzzing
    tmux python3 procps valgrind strace
    zsh  # a second interactive shell whose job control the stop and background tests meet
    mandoc groff-base man-db dpkg-dev file lintian
    tty-clock cmatrix  # the peers tools/bench.sh measures lamp beside
    # the emulator suite (tests/e2e/emulators_test.py)
    xvfb x11-apps x11-utils xterm rxvt-unicode stterm screen fonts-dejavu-core
    sakura kitty alacritty konsole
    libgl1 libglx-mesa0 libegl1 libegl-mesa0  # Mesa's software OpenGL: kitty, alacritty
    # the real Linux console in a virtual machine (tests/e2e/linux_vm_test.py)
    qemu-system-x86 linux-image-amd64 busybox-static cpio
    # the kiosk's unit checked (systemd-analyze) and booted in a Debian system built for it
    systemd mmdebstrap e2fsprogs
    # the ARM cross builds: Debian's cross compilers (with the target's C library in
    # /usr/<triplet>), qemu-user to run what they build, and the target's own test
    # libraries and pkg-config from the multiarch archive
    g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
    libgtest-dev:arm64 libgmock-dev:arm64 libncurses-dev:arm64 pkgconf:arm64
    libgtest-dev:armhf libgmock-dev:armhf libncurses-dev:armhf pkgconf:armhf
)
cross_architectures=(arm64 armhf)

# What tools/make_picture.sh needs besides the build: tmux to show lamp, Pillow and a
# font to paint the capture.
picture_packages=(tmux python3 python3-pil fonts-dejavu-core)

case "${1:-all}" in
    build) packages=("${build_packages[@]}") architectures=() ;;
    picture) packages=("${build_packages[@]}" "${picture_packages[@]}") architectures=() ;;
    all) packages=("${build_packages[@]}" "${test_packages[@]}") architectures=("${cross_architectures[@]}") ;;
    *)
        echo "usage: $0 [build|picture|all]" >&2
        exit 2
        ;;
esac

# installed PACKAGE: installed for the machine's own architecture (or for all), or for
# the one PACKAGE names after a colon. (With more than one architecture, dpkg -s calls
# a name installed for several ambiguous.)
native=$(dpkg --print-architecture)
installed() {
    local wanted=$native
    [[ $1 == *:* ]] && wanted=${1#*:}
    dpkg-query -W -f '${Status} ${Architecture}\n' "${1%%:*}" 2>/dev/null |
        grep -qE "^install ok installed ($wanted|all)\$"
}
missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
for architecture in "${architectures[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$architecture" ||
        "${sudo[@]}" dpkg --add-architecture "$architecture"
done
# Several installs may run at once on one machine: each waits for the others' lock.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo[@]}" apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
