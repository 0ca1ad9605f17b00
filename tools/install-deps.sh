#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing. Needs root (or
# sudo) only when something is missing.
#   tools/install-deps.sh build   what building lamp needs (tools/run.sh), and man to read
#                                 its manual from the tree
#   tools/install-deps.sh quick   what the quick tier needs (cmake --workflow --preset
#                                 quick): the build, the unit tests' libraries and what
#                                 the end-to-end tests not labelled heavy run
#   tools/install-deps.sh picture what tools/make_picture.sh needs
#   tools/install-deps.sh         everything: the build, the tests, the fuzzing, the
#                                 benchmarks, the package checks and the ARM cross builds
#                                 (tools/test.sh); adds arm64 and armhf to dpkg's
#                                 architectures for the target's libraries
set -euo pipefail

# What building the program needs: the build tools and whatever lamp links. Keep this
# list to that; a library the program comes to link goes here, with its -dev package.
build_packages=(cmake ninja-build g++)
# What reading the manual from the tree (man -l docs/lamp.1) needs on a minimal system.
manual_packages=(man-db)

# What the quick tier needs besides the build: the unit tests' libraries and the tools the
# end-to-end tests not labelled heavy start (tests/CMakeLists.txt, cmake/e2e_stages.cmake).
quick_packages=(
    libgtest-dev libgmock-dev pkg-config libncurses-dev ncurses-term
    tmux screen python3 procps strace
    zsh  # the job-control test's second shell (bash and dash are in every Debian system)
)

# What the tests, fuzzing, benchmarks and package checks need besides.
test_packages=(
    clang libclang-rt-14-dev clang-format-14 git
    libgtest-dev libgmock-dev libbenchmark-dev ncurses-term
    pkg-config libncurses-dev  # ncurses beside lamp in the benchmarks, terminfo for the tests and fuzzing
    tmux python3 procps valgrind strace
    mandoc groff-base man-db dpkg-dev file lintian
    tty-clock cmatrix  # the peers tools/bench.sh measures lamp beside
    # the emulator suite (tests/e2e/emulators_test.py)
    xvfb x11-apps x11-utils xterm rxvt-unicode stterm screen fonts-dejavu-core
    sakura kitty alacritty konsole
    libgl1 libglx-mesa0 libegl1 libegl-mesa0  # Mesa's software OpenGL: kitty, alacritty
    # the real Linux console in a virtual machine (tests/e2e/linux_vm_test.py)
    qemu-system-x86 linux-image-amd64 busybox-static cpio
    qemu-system-arm kmod  # the arm64 machine of the arm64 stage; depmod for its kernel's modules
    arch-test  # mmdebstrap's check that a foreign root's programs can run (the arm64 kiosk)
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
    build) packages=("${build_packages[@]}" "${manual_packages[@]}") architectures=() ;;
    quick) packages=("${build_packages[@]}" "${quick_packages[@]}") architectures=() ;;
    picture) packages=("${build_packages[@]}" "${picture_packages[@]}") architectures=() ;;
    all)
        packages=("${build_packages[@]}" "${manual_packages[@]}" "${quick_packages[@]}" "${test_packages[@]}")
        architectures=("${cross_architectures[@]}")
        ;;
    *)
        echo "usage: $0 [build|quick|picture|all]" >&2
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
    [[ " ${missing[*]} " == *" $package "* ]] && continue  # named by two lists
    installed "$package" || missing+=("$package")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Several installs may run at once on one machine: each waits for the others' lock.
lock=(-o DPkg::Lock::Timeout=900)
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${#missing[@]} missing: ${missing[*]}"
    for architecture in "${architectures[@]}"; do
        dpkg --print-foreign-architectures | grep -qx "$architecture" ||
            "${sudo[@]}" dpkg --add-architecture "$architecture"
    done
    # apt's and dpkg's chatter (the packages unpacked one by one, "W: No zstd in ...,
    # using gzip" on a system without zstd) goes to a log, shown whole when the install
    # fails.
    log=$(mktemp "${TMPDIR:-/tmp}/lamp-install.XXXXXX")
    if ! { "${sudo[@]}" apt-get "${lock[@]}" update -q &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -q \
            --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "install failed (apt's output above, also in $log)" >&2
        exit 1
    fi
    echo "installed in $SECONDS s: $(grep -c '^Setting up ' "$log") packages with what they depend on"
    rm -f "$log"
fi

# unpacked DIR PACKAGE...: the packages downloaded and unpacked into DIR/root (never
# installed here), unless DIR holds them already.
unpacked() {
    local dir=$1 deb
    shift
    [ "$(cat "$dir/fetched" 2>/dev/null)" = "$*" ] && return 0
    echo "fetching and unpacking: $*"
    rm -rf "$dir"
    mkdir -p "$dir/debs" "$dir/root"
    # apt-get download runs as the sandbox user _apt, who must be able to write there.
    chmod 777 "$dir/debs"
    # apt's warnings (a download it cannot sandbox, in a folder its user cannot reach) are
    # kept with the rest of its output and shown only when it fails.
    if ! (cd "$dir/debs" && apt-get "${lock[@]}" download -qq "$@") >"$dir/download.log" 2>&1; then
        cat "$dir/download.log" >&2
        return 1
    fi
    for deb in "$dir"/debs/*.deb; do
        dpkg-deb -x "$deb" "$dir/root" || return 1
    done
    rm -rf "$dir/debs"
    echo "$*" >"$dir/fetched"
}

# The arm64 machine the VM suite boots in the arm64 stage: Debian's arm64 kernel (with
# its modules, for which depmod makes modules.dep) and a static busybox, in
# build-vm/arm64, where tests/e2e/lib/linux_vm.py looks for them; and, for the arm64
# kiosk's root, qemu-user-static in build-vm/qemu-user-static, registered with
# binfmt_misc only inside the test's own user namespace. A foreign kernel is never
# installed here, nor a binfmt_misc handler registered.
fetch_arm64_machine() {
    local top kernel
    top=$(cd "$(dirname "$0")/.." && pwd)
    kernel=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[^ :]*\).*/\1/p' | head -1)
    if [ -z "$kernel" ]; then
        echo "no arm64 kernel package known to apt (is arm64 among dpkg's architectures?)" >&2
        return 1
    fi
    if [ "$(cat "$top/build-vm/arm64/fetched" 2>/dev/null)" != "$kernel:arm64 busybox-static:arm64" ]; then
        unpacked "$top/build-vm/arm64" "$kernel:arm64" busybox-static:arm64 || return 1
        depmod -b "$top/build-vm/arm64/root" "${kernel#linux-image-}" ||
            { rm -f "$top/build-vm/arm64/fetched"; return 1; }
    fi
    unpacked "$top/build-vm/qemu-user-static" "qemu-user-static:$native"
}
if [ "${1:-all}" = all ]; then
    fetch_arm64_machine
fi
