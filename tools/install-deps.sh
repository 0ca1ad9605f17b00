#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing. Needs root (or
# sudo) only when something is missing.
#   tools/install-deps.sh build   what building lamp needs (tools/run.sh)
#   tools/install-deps.sh         everything: the build, the tests, the fuzzing, the
#                                 benchmarks and the package checks (tools/test.sh)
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
    mandoc groff-base man-db dpkg-dev file lintian
    tty-clock cmatrix  # the peers tools/bench.sh measures lamp beside
    # the emulator suite (tests/e2e/emulators_test.sh)
    xvfb x11-apps x11-utils xterm rxvt-unicode stterm screen fonts-dejavu-core
    sakura kitty alacritty konsole
    libgl1 libglx-mesa0 libegl1 libegl-mesa0  # Mesa's software OpenGL: kitty, alacritty
    # the real Linux console in a virtual machine (tests/e2e/linux_vm_test.py)
    qemu-system-x86 linux-image-amd64 busybox-static cpio
    # the kiosk's unit checked (systemd-analyze) and booted in a Debian system built for it
    systemd mmdebstrap e2fsprogs
)

case "${1:-all}" in
    build) packages=("${build_packages[@]}") ;;
    all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: $0 [build|all]" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Several installs may run at once on one machine: each waits for the others' lock.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo[@]}" apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
