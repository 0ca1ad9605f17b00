"""The arm64 package's kiosk on a booted arm64 system: a minimal arm64 Debian with
systemd and udev, the package built by this arm64 tree installed in it and
lamp@tty1.service enabled, booted on QEMU's virt board with Debian's arm64 kernel
(unpacked by tools/install-deps.sh) and a small initramfs that loads the disk's,
display's and keyboard's modules and hands over to the system's systemd. The console is
virtio-gpu's framebuffer at 80x25 (video=640x400), the kiosk's display setting.

- At boot the banner's first placement shows on tty1 with nothing over it, lamp@tty1
  runs and the getty of tty1 does not.
- Space typed on the emulated keyboard during the second placement ends the program and
  the unit brings the first placement back within 5 s.

The first run builds the root with mmdebstrap (its packages' scripts run under
qemu-aarch64-static through binfmt_misc registered in a user namespace of the test's
own, so nothing is registered on the build machine) and keeps it in the build tree's
kiosk-arm64/: about 160 s of the first run's 3.5 minutes on two cores; a later run takes
well under a minute. Needs root, as the x86-64 kiosk test does; a machine with no route
to Debian's archive, or whose kernel gives a user namespace no binfmt_misc of its own
(before Linux 6.7), skips it.

    python3 tests/e2e/arm64_kiosk_test.py build-arm64/lamp
"""
import ctypes
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import linux_vm  # noqa: E402
from pty_harness import Checks  # noqa: E402
from linux_vm import banner_cells  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
SUITE = "bookworm"
MIRROR = "http://deb.debian.org/debian"
PACKAGES = ["systemd-sysv", "udev"]
FIRST, SECOND = (15, 27, 8), (6, 16, 11)
BACK_WITHIN = 5.0
BOOT_WITHIN = 180  # seconds from power-on to the first placement, under software emulation
# Where tools/install-deps.sh unpacks qemu-user-static (for the root's own programs).
QEMU_USER = os.path.join(os.path.dirname(linux_vm.ARM64_ROOT), "..", "qemu-user-static",
                         "root", "usr", "bin", "qemu-aarch64-static")
# binfmt_misc's entry for AArch64 ELF programs, its magic and mask written as escapes
# (binfmt_misc decodes them: raw bytes would end at the first NUL); F opens the
# interpreter now, so that it works inside the root's chroot.
BINFMT = (rb":qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00"
          rb":\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:%s:F")
CLONE_NEWUSER, CLONE_NEWNS = 0x10000000, 0x00020000
NO_BINFMT_NAMESPACE = 125  # the status of a namespace that cannot have a binfmt_misc of its own
NO_USER_NAMESPACE = 124  # the status when no user namespace can be made (a chroot, a sysctl)
checks = Checks()
report = checks.report

# The first process of the initramfs: the modules, then the system on the disk.
SWITCH_ROOT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /etc/modules.order); do
    insmod "/lib/modules/$module" 2>/dev/null
done
i=0
while [ ! -e /dev/vda ] && [ $i -lt 200 ]; do
    usleep 50000
    i=$((i + 1))
done
mount -t ext4 -o rw /dev/vda /root || exec sh
umount /proc /sys
mount --move /dev /root/dev
exec switch_root /root /sbin/init
"""
# The disk, its file system (ext4 checks its metadata with crc32c, a soft dependency
# that modules.dep does not name), the display and the keyboard.
MODULES = ("virtio_pci", "virtio_blk", "crc32c_generic", "ext4", "virtio-gpu", "virtio_input")


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def fail(why):
    print(f"FAIL {why}")
    sys.exit(1)


def in_foreign_namespace(argv, log):
    """Runs argv as root of a user namespace of its own (the build machine's first 65536
    ids, the same inside) in which AArch64 programs run under qemu-aarch64-static: its
    binfmt_misc is the namespace's own, mounted and registered there. Its status."""
    libc = ctypes.CDLL(None, use_errno=True)
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
                print(f"unshare a user namespace: {os.strerror(ctypes.get_errno())}",
                      file=sys.stderr, flush=True)
                os._exit(NO_USER_NAMESPACE)
            os.write(ready_w, b"x")
            os.read(go_r, 1)
            os.setgid(0)
            os.setuid(0)
            if libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None) != 0:  # MS_REC | MS_PRIVATE
                raise OSError(ctypes.get_errno(), "mount --make-rprivate /")
            if libc.mount(b"binfmt_misc", b"/proc/sys/fs/binfmt_misc", b"binfmt_misc", 0, None) != 0:
                # Before Linux 6.7 binfmt_misc belongs to the whole machine.
                print(f"binfmt_misc in a user namespace: {os.strerror(ctypes.get_errno())}",
                      file=sys.stderr, flush=True)
                os._exit(NO_BINFMT_NAMESPACE)
            with open("/proc/sys/fs/binfmt_misc/register", "wb") as f:
                f.write(BINFMT % os.path.realpath(QEMU_USER).encode())
            out = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            os.dup2(out, 1)
            os.dup2(out, 2)
            os.execvp(argv[0], argv)
        except OSError as error:
            print(f"in the user namespace: {error}", file=sys.stderr, flush=True)
        finally:
            os._exit(127)
    # The child's ends closed here, so that a child gone before it is ready ends the read.
    os.close(ready_w)
    os.close(go_r)
    if os.read(ready_r, 1) != b"x":
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status)
    for name in ("uid_map", "gid_map"):
        with open(f"/proc/{pid}/{name}", "w") as f:
            f.write("0 0 65536\n")
    os.write(go_w, b"x")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def tail(path, lines=15):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])


def build_tree():
    folder = os.path.dirname(LAMP)
    while folder != "/" and not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        folder = os.path.dirname(folder)
    return None if folder == "/" else folder


def package(build, kiosk):
    out = os.path.join(kiosk, "package")
    shutil.rmtree(out, ignore_errors=True)
    log = os.path.join(kiosk, "cpack.log")
    with open(log, "wb") as f:
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                        "-B", out], stdout=f, stderr=subprocess.STDOUT)
    debs = glob.glob(os.path.join(out, "*.deb"))
    if not debs:
        fail(f"cpack made no package:\n{tail(log)}")
    return debs[0]


def root_tarball(kiosk):
    """The minimal arm64 system as a tarball, built once and kept."""
    tarball = os.path.join(kiosk, f"debian-{SUITE}-arm64.tar")
    if os.path.exists(tarball):
        return tarball
    partial = tarball[:-len(".tar")] + ".partial.tar"
    log = os.path.join(kiosk, "mmdebstrap.log")
    if os.path.exists(log):
        os.unlink(log)
    started = time.monotonic()
    status = in_foreign_namespace(["mmdebstrap", "--arch=arm64", "--variant=minbase",
                                   "--include=" + ",".join(PACKAGES), "--mode=root", SUITE,
                                   partial, MIRROR], log)
    if status == NO_USER_NAMESPACE:
        skip("no user namespace can be made here (a chroot, or user namespaces turned off),"
             " and the arm64 root's programs need one with a binfmt_misc of its own")
    if status == NO_BINFMT_NAMESPACE:
        skip("this kernel gives no user namespace a binfmt_misc of its own (Linux 6.7 on),"
             " and none is registered here for arm64 programs")
    if status != 0:
        if os.path.exists(partial):
            os.unlink(partial)
        if linux_vm.NO_ROUTE.search(open(log, errors="replace").read()):
            skip(f"no route to {MIRROR}: the root file system cannot be built here")
        fail(f"mmdebstrap (status {status}):\n{tail(log)}")
    os.rename(partial, tarball)
    print(f"built the arm64 root file system in {time.monotonic() - started:.0f} s "
          f"({os.path.getsize(tarball) >> 20} MB)", flush=True)
    return tarball


def system_image(tarball, deb, kiosk):
    """The system with the package installed and the units enabled, as an ext4 image."""
    root = os.path.join(kiosk, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    log = os.path.join(kiosk, "image.log")
    with open(log, "wb") as f:
        if subprocess.run(["tar", "-xf", tarball, "-C", root], stdout=f, stderr=subprocess.STDOUT).returncode:
            fail(f"tar:\n{tail(log)}")
    linux_vm.install_agent(root, "ttyAMA0")
    # The package's own programs are arm64 ones; dpkg runs nothing of them, but it may
    # run the root's triggers in it.
    if in_foreign_namespace(["dpkg", "--root=" + root, "--force-architecture", "-i", deb], log):
        fail(f"dpkg -i:\n{tail(log)}")
    with open(log, "ab") as f:
        enabled = subprocess.run(["systemctl", "--root=" + root, "enable", "lamp@tty1.service",
                                  "kiosk-test-agent.service"], stdout=f, stderr=subprocess.STDOUT)
        # The kernel's console is the test's serial port: no login prompt takes it over.
        masked = subprocess.run(["systemctl", "--root=" + root, "mask", "serial-getty@ttyAMA0.service"],
                                stdout=f, stderr=subprocess.STDOUT)
    if enabled.returncode or masked.returncode:
        fail(f"systemctl enable:\n{tail(log)}")
    image = os.path.join(kiosk, "system.img")
    used = int(subprocess.run(["du", "-sm", root], capture_output=True, text=True).stdout.split()[0])
    if os.path.exists(image):
        os.unlink(image)
    with open(log, "ab") as f:
        status = subprocess.run(["mkfs.ext4", "-q", "-d", root, image, f"{used * 5 // 4 + 128}M"],
                                stdout=f, stderr=subprocess.STDOUT).returncode
    shutil.rmtree(root)
    if status:
        fail(f"mkfs.ext4:\n{tail(log)}")
    return image


def shows(vm, placement):
    try:
        screen = vm.screen()
    except ValueError:
        return False
    return not linux_vm.judge(screen, banner_cells(placement), cursor=(placement[0] + 3, 1))


def wait_for(vm, placement, seconds):
    """Seconds until the placement shows and nothing else; None if not in time."""
    started = time.monotonic()
    while time.monotonic() - started <= seconds:
        if shows(vm, placement):
            return time.monotonic() - started
        time.sleep(0.1)
    return None


def problems(vm, placement):
    try:
        screen = vm.screen()
    except ValueError as error:
        return str(error)
    found = linux_vm.judge(screen, banner_cells(placement), cursor=(placement[0] + 3, 1))
    text = [linux_vm.screen_text(screen, r).rstrip() for r in range(1, screen.rows + 1)]
    return "; ".join(found[:4]) + "\n" + "\n".join(t for t in text if t)


def state(vm, unit):
    return vm.agent.run(f"systemctl is-active {unit}", timeout=30)[1].strip()


def main():
    if linux_vm.machine_of(LAMP) is not linux_vm.ARM64:
        skip("boots an arm64 build's package; this binary is for another machine")
    if os.geteuid() != 0:
        skip("building and unpacking a whole system needs root")
    reason = linux_vm.cannot_run_reason(linux_vm.ARM64)
    missing = [tool for tool in ("mmdebstrap", "mkfs.ext4", "cpack", "systemctl")
               if not shutil.which(tool)]
    if not os.path.exists(QEMU_USER):
        missing.append(QEMU_USER)
    if reason or missing:
        fail(f"cannot run: {reason or ''} {' '.join(missing)} (tools/install-deps.sh installs them)")
    build = build_tree()
    if not build:
        fail(f"no CMake build tree above {LAMP}")
    kiosk = os.path.join(build, "kiosk-arm64")
    os.makedirs(kiosk, exist_ok=True)
    started = time.monotonic()
    deb = package(build, kiosk)
    image = system_image(root_tarball(kiosk), deb, kiosk)
    kernel = linux_vm.find_kernel(linux_vm.ARM64)
    work = os.path.join(kiosk, "machine")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    initrd = linux_vm.build_busybox_initramfs(work, machine=linux_vm.ARM64, modules=MODULES,
                                              init=SWITCH_ROOT)
    print(f"made the system image in {time.monotonic() - started:.0f} s", flush=True)
    vm = linux_vm.LinuxVM(kernel, initrd, work, disk=image, memory_mb=512, machine=linux_vm.ARM64,
                          append="root=/dev/vda rw video=640x400")
    machine_started = time.monotonic()
    try:
        up = vm.boot(timeout=BOOT_WITHIN)
        if not report(up, "the arm64 machine boots" + (f": the test's command loop answers"
                                                       f" {vm.booted_in:.1f} s from power-on" if up else "")):
            print(vm.serial.received[-2000:].decode(errors="replace"))
            return 1
        took = wait_for(vm, FIRST, BOOT_WITHIN - (time.monotonic() - vm.started_at))
        if not report(took is not None, "the first placement on tty1 after boot, nothing over it"
                      + (f": {time.monotonic() - vm.started_at:.1f} s from power-on" if took is not None else "")):
            return 1
        lamp, getty = state(vm, "lamp@tty1.service"), state(vm, "getty@tty1.service")
        report(lamp == "active", f"lamp@tty1 is running ({lamp!r})")
        report(getty == "inactive", f"the getty of tty1 is not running ({getty!r})")
        if report(wait_for(vm, SECOND, 10) is not None, "the second placement 3 s on"
                  + ("" if shows(vm, SECOND) else f": {problems(vm, SECOND)}")):
            sent = time.monotonic()
            vm.sendkey("spc")
            back = wait_for(vm, FIRST, BACK_WITHIN)
            report(back is not None, f"Space brings the first placement back within {BACK_WITHIN:.0f} s"
                   + (f": in {time.monotonic() - sent:.1f} s" if back is not None else ""))
    finally:
        vm.close()
        os.unlink(image)
        print(f"the machine's part took {time.monotonic() - machine_started:.0f} s")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
