"""The kiosk on a booted system: a minimal Debian made from the distribution's packages,
the package built from this tree installed in it and lamp@tty1.service enabled, booted
in QEMU with the kernel and initrd that installing linux-image-amd64 made there, and
read back from the kernel's framebuffer console at 80x25 (video=640x400).

- At boot the banner's first placement shows on tty1, with nothing over it: no login
  prompt, no boot message; the getty of tty1 is not running.
- Space typed on the emulated keyboard during the second placement ends the program;
  the unit starts it again, and the first placement is back within 5 s. Ten ends in a
  row, more than a start limit of systemd's defaults lets through, bring it back each
  time; so does SIGTERM from outside.
- `systemctl stop lamp@tty1` in the machine leaves the banner on the console and is not
  undone by a restart; the getty then starts on tty1, and starting the unit again takes
  the console back from it.
- On a console of 40 columns the fatal stop's report stays on the console after its
  key, and the unit stays failed with status 5.

The root file system is built once with mmdebstrap and kept as a tarball in the build
tree; a machine with no route to Debian's archive skips the test (status 77). Needs
root (the tarball holds a whole system's owners and devices).

    python3 tests/e2e/kiosk_test.py build-run/lamp
"""
import hashlib
import os
import re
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
PACKAGES = ["systemd-sysv", "udev", "linux-image-amd64", "initramfs-tools"]
FIRST, SECOND = (15, 27, 8), (6, 16, 11)  # the first two placements: row, column, colour
BACK_WITHIN = 5.0  # seconds from Space to the first placement shown again
checks = Checks()
report = checks.report

# The test's way in: the virtual machine suite's command loop on the first serial port,
# started early in the boot, so that its first word tells that the machine runs (the
# suite falls back from a KVM that stalls on it) long before the banner shows.
AGENT_UNIT = """[Unit]
Description=Command loop of the kiosk test on ttyS0
DefaultDependencies=no
[Service]
ExecStartPre=/bin/stty raw -echo
ExecStart=/usr/local/sbin/kiosk-test-agent
StandardInput=tty
StandardOutput=tty
TTYPath=/dev/ttyS0
[Install]
WantedBy=sysinit.target
"""
# Messages of apt and mmdebstrap that mean the archive could not be reached.
NO_ROUTE = re.compile(r"Could not resolve|Temporary failure resolving|Failed to fetch|"
                      r"Could not connect|Network is unreachable|Connection timed out|"
                      r"No route to host|Unable to connect")


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


def build_tree():
    """The nearest folder above the binary with a CMake cache."""
    folder = os.path.dirname(LAMP)
    while folder != "/" and not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        folder = os.path.dirname(folder)
    return None if folder == "/" else folder


def run(argv, log, **kwargs):
    with open(log, "wb") as out:
        return subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT, **kwargs).returncode


def tail(path, lines=15):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])


def package(build, kiosk):
    """The Debian package of this build, made afresh by cpack."""
    out = os.path.join(kiosk, "package")
    shutil.rmtree(out, ignore_errors=True)
    log = os.path.join(kiosk, "cpack.log")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], log)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    if not debs:
        print(f"FAIL cpack made no package:\n{tail(log)}")
        sys.exit(1)
    return os.path.join(out, debs[0])


def root_tarball(kiosk):
    """The minimal system as a tarball, built once for these packages and kept."""
    argv = ["mmdebstrap", "--variant=minbase", "--include=" + ",".join(PACKAGES),
            "--mode=root", SUITE]
    key = hashlib.sha1(" ".join(argv + [MIRROR]).encode()).hexdigest()[:12]
    tarball = os.path.join(kiosk, f"debian-{SUITE}-{key}.tar")
    if os.path.exists(tarball):
        return tarball
    log = os.path.join(kiosk, "mmdebstrap.log")
    started = time.monotonic()
    partial = tarball[:-len(".tar")] + ".partial.tar"  # mmdebstrap writes a tarball for .tar
    status = run(argv + [partial, MIRROR], log)
    if status != 0:
        if os.path.exists(partial):
            os.unlink(partial)
        if NO_ROUTE.search(open(log, errors="replace").read()):
            skip(f"no route to {MIRROR}: the root file system cannot be built here")
        print(f"FAIL mmdebstrap (status {status}):\n{tail(log)}")
        sys.exit(1)
    os.rename(partial, tarball)
    print(f"built the root file system in {time.monotonic() - started:.0f} s "
          f"({os.path.getsize(tarball) >> 20} MB)")
    return tarball


def system_image(tarball, deb, kiosk):
    """The system with the package installed and the unit enabled, as an ext4 image;
    and the kernel and initrd found in it."""
    root = os.path.join(kiosk, "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    log = os.path.join(kiosk, "image.log")
    steps = [
        ["tar", "-xf", tarball, "-C", root],
        ["dpkg", "--root=" + root, "-i", deb],
        ["chroot", root, "systemctl", "enable", "lamp@tty1.service", "kiosk-test-agent.service"],
    ]
    for argv in steps:
        if run(argv, log) != 0:
            print(f"FAIL {' '.join(argv[:2])}:\n{tail(log)}")
            sys.exit(1)
        if argv[0] == "tar":
            agent = os.path.join(root, "usr/local/sbin/kiosk-test-agent")
            with open(agent, "w") as f:
                f.write(linux_vm.AGENT)
            os.chmod(agent, 0o755)
            with open(os.path.join(root, "etc/systemd/system/kiosk-test-agent.service"), "w") as f:
                f.write(AGENT_UNIT)
    boot = os.path.join(root, "boot")
    kernel = os.path.join(kiosk, "vmlinuz")
    initrd = os.path.join(kiosk, "initrd.img")
    for prefix, target in (("vmlinuz-", kernel), ("initrd.img-", initrd)):
        found = [f for f in os.listdir(boot) if f.startswith(prefix)]
        if not found:
            print(f"FAIL no {prefix}* in the system's /boot")
            sys.exit(1)
        shutil.copyfile(os.path.join(boot, found[0]), target)
    image = os.path.join(kiosk, "system.img")
    used = int(subprocess.run(["du", "-sm", root], capture_output=True, text=True).stdout.split()[0])
    if os.path.exists(image):
        os.unlink(image)
    status = run(["mkfs.ext4", "-q", "-d", root, image, f"{used * 5 // 4 + 256}M"], log)
    shutil.rmtree(root)
    if status != 0:
        print(f"FAIL mkfs.ext4:\n{tail(log)}")
        sys.exit(1)
    return kernel, initrd, image


def screen_now(vm):
    """The screen, or None while it is not 80x25 text (the firmware's)."""
    try:
        return vm.screen()
    except ValueError:
        return None


def shows(screen, placement):
    row = placement[0]
    return screen is not None and not linux_vm.judge(screen, banner_cells(placement), cursor=(row + 3, 1))


def wait_for(vm, placement, seconds):
    """Seconds until the screen shows the placement and nothing else; None if it did
    not within `seconds`. The last screen read is kept in vm.last_screen."""
    started = time.monotonic()
    while True:
        vm.last_screen = screen_now(vm)
        if shows(vm.last_screen, placement):
            return time.monotonic() - started
        if time.monotonic() - started > seconds:
            return None
        time.sleep(0.1)


def problems(vm, placement):
    if vm.last_screen is None:
        return "no text screen"
    found = linux_vm.judge(vm.last_screen, banner_cells(placement), cursor=(placement[0] + 3, 1))
    text = [linux_vm.screen_text(vm.last_screen, r).rstrip() for r in range(1, 26)]
    return "; ".join(found[:4]) + "\n" + "\n".join(t for t in text if t)


def boot(kernel, initrd, image, work):
    """The machine, booted until the first placement shows (None if it did not in
    time); and the seconds it took from power-on."""
    # The kiosk's display setting: the DRM driver's framebuffer console made 80x25.
    vm = linux_vm.LinuxVM(kernel, initrd, work, disk=image, memory_mb=512, framebuffer=True,
                          append="root=/dev/vda rw console=tty0 video=640x400")
    if not vm.boot():
        failure = vm.qemu_failure()
        if failure:
            vm.close()
            os.unlink(image)
            skip(f"QEMU cannot run here: {failure}")
        return vm, None
    took = wait_for(vm, FIRST, linux_vm.TCG_BOOT_TIMEOUT)
    return vm, (None if took is None else time.monotonic() - vm.started_at)


def in_machine(vm, command):
    """The output of a command run in the machine, stripped; None if it failed."""
    status, output = vm.agent.run(command, timeout=30)
    return output.strip() if status == 0 else None


def state(vm, unit):
    """What `systemctl is-active` says of the unit (its status tells the same)."""
    return vm.agent.run(f"systemctl is-active {unit}", timeout=30)[1].strip()


def check_boot(vm, took):
    accel = vm.accel + (", KVM having stalled" if linux_vm.kvm_stalled else "")
    if not report(vm.booted_in is not None, f"the machine boots ({accel})"
                  + (f": the test's command loop answers {vm.booted_in:.1f} s from power-on"
                     if vm.booted_in is not None else "")):
        return False
    report(took is not None, "the first placement on tty1 after boot, nothing over it"
           + (f": {took:.1f} s from power-on" if took is not None else
              f", not within the boot's bound: {problems(vm, FIRST)}"))
    if took is None:
        return False
    report(state(vm, "lamp@tty1.service") == "active", "lamp@tty1 is running")
    report(state(vm, "getty@tty1.service") == "inactive", "the getty of tty1 is not running")
    return True


def check_space(vm):
    if not report(wait_for(vm, SECOND, 10) is not None, "the second placement 3 s on"
                  + ("" if shows(vm.last_screen, SECOND) else f": {problems(vm, SECOND)}")):
        return
    sent = time.monotonic()
    vm.sendkey("spc")
    back = wait_for(vm, FIRST, BACK_WITHIN)
    report(back is not None, f"Space brings the first placement back within {BACK_WITHIN:.0f} s"
           + (f": in {time.monotonic() - sent:.1f} s" if back is not None else f": {problems(vm, FIRST)}"))
    restarts = in_machine(vm, "systemctl show -P NRestarts lamp@tty1.service")
    report(restarts == "1", f"the unit started the program again once (NRestarts {restarts})")


def reading(vm, restarts, seconds):
    """Whether the program started for the `restarts`th time has the keyboard in raw mode
    within `seconds`: from then on a key reaches it (the unit's reset of the console
    before the start throws away what was typed until then)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        now = in_machine(vm, "systemctl show -P NRestarts lamp@tty1.service; "
                             "stty -F /dev/tty1 | grep -c -- -icanon || :")
        if now and now.split() == [str(restarts), "1"]:
            return True
        time.sleep(0.1)
    return False


def check_quick_ends(vm, ends=10):
    """Twice as many ends in a row as a default start limit lets through (five starts in
    ten seconds), each as soon as the program reads the keyboard."""
    started = time.monotonic()
    for n in range(1, ends + 1):
        if not reading(vm, n, 10):
            report(False, f"{ends} quick ends in a row: the program was not back after end {n - 1}")
            return
        vm.sendkey("spc")
    back = reading(vm, ends + 1, 10) and wait_for(vm, FIRST, 5) is not None
    result = in_machine(vm, "systemctl show -P Result lamp@tty1.service")
    report(back and result == "success", f"{ends} quick ends in a row, in "
           f"{time.monotonic() - started:.1f} s: the banner is back after each (result {result})")


def check_killed(vm):
    """Ended by SIGTERM from outside, not through systemctl: started again."""
    restarts = in_machine(vm, "systemctl show -P NRestarts lamp@tty1.service")
    if restarts is None or not restarts.isdigit():
        report(False, f"SIGTERM from outside: no count of restarts ({restarts})")
        return
    in_machine(vm, "kill -TERM $(systemctl show -P MainPID lamp@tty1.service)")
    report(reading(vm, int(restarts) + 1, 10) and wait_for(vm, FIRST, 5) is not None,
           "killed by SIGTERM from outside, the program is started again")


def check_fatal_stop(vm):
    """On a console narrower than 80 columns the sixth placement is the fatal stop; after
    its key the unit stays failed with status 5 and the report on the console."""
    narrow = ("mkdir -p /run/systemd/system/lamp@tty1.service.d && "
              "printf '[Service]\\nTTYColumns=40\\n' >/run/systemd/system/lamp@tty1.service.d/narrow.conf && "
              "systemctl daemon-reload && systemctl restart lamp@tty1.service")
    if not report(in_machine(vm, narrow) is not None, "the unit restarted on a console of 40 columns"):
        return
    # The VGA is in its 40-column mode now, which the cell judge does not read: the
    # console's text is read from the kernel's own copy of it, /dev/vcs1.
    shown = "grep -o 'Illegal function call\\|Hit any key' /dev/vcs1 | tr '\\n' ,"
    prompt = None
    deadline = time.monotonic() + 40
    while time.monotonic() < deadline:
        prompt = in_machine(vm, shown)
        if prompt == "Illegal function call,Hit any key,":
            break
        time.sleep(0.5)
    if not report(prompt == "Illegal function call,Hit any key,",
                  f"the fatal stop's report and prompt on the console ({prompt!r})"):
        return
    restarts = in_machine(vm, "systemctl show -P NRestarts lamp@tty1.service")
    # Keys typed while the prompt pauses are thrown away: one a second until one answers.
    for _ in range(10):
        vm.sendkey("ret")
        time.sleep(1)
        if state(vm, "lamp@tty1.service") != "active":
            break
    time.sleep(3)  # longer than the unit's pause before a restart
    after = in_machine(vm, "systemctl is-active lamp@tty1.service || :; "
                           "systemctl show -P ExecMainStatus lamp@tty1.service; "
                           "systemctl show -P NRestarts lamp@tty1.service")
    report(after is not None and after.split() == ["failed", "5", restarts],
           f"after its key the unit stays failed with status 5, not started again ({after!r})")
    report(in_machine(vm, shown) == "Illegal function call,Hit any key,", "the report stays on the console")


def check_stop(vm):
    # Taken while the first placement shows, so that the stop finds it there.
    wait_for(vm, FIRST, 8)
    stopped = vm.agent.run("systemctl stop lamp@tty1.service", timeout=30)[0]
    report(stopped == 0, "systemctl stop lamp@tty1 in the machine")
    left = state(vm, "lamp@tty1.service")
    report(left == "inactive", f"lamp@tty1 is stopped ({left})")
    time.sleep(2)  # longer than the unit's pause before a restart
    report(state(vm, "lamp@tty1.service") == "inactive", "and not started again 2 s later")
    vm.last_screen = screen_now(vm)
    report(shows(vm.last_screen, FIRST), "the banner is left on the console after the stop"
           + ("" if shows(vm.last_screen, FIRST) else f": {problems(vm, FIRST)}"))
    started = vm.agent.run("systemctl start getty@tty1.service", timeout=30)[0]
    report(started == 0 and state(vm, "getty@tty1.service") == "active",
           "the getty of tty1 starts after the stop")
    prompt = None
    deadline = time.monotonic() + 20
    while prompt is None and time.monotonic() < deadline:
        screen = screen_now(vm)
        text = [linux_vm.screen_text(screen, r) for r in range(1, 26)] if screen else []
        prompt = next((t[:t.index("login:") + 6].strip() for t in text if "login:" in t), None)
        time.sleep(0.25)
    report(prompt is not None, f"its login prompt shows on tty1 ({prompt!r})")
    # Starting the unit again takes the console back from the running getty.
    vm.agent.run("systemctl start lamp@tty1.service", timeout=30)
    report(wait_for(vm, FIRST, 10) is not None and state(vm, "getty@tty1.service") == "inactive",
           "starting lamp@tty1 again stops the getty and shows the first placement")


def main():
    if grep_binary(LAMP, b"__asan_init"):
        skip("a sanitizer build's package needs its run-time library; the optimised build's is booted")
    if os.geteuid() != 0:
        skip("building and unpacking a whole system needs root")
    missing = [tool for tool in ("mmdebstrap", "mkfs.ext4", "cpack", "chroot")
               if not shutil.which(tool)]
    reason = linux_vm.cannot_run_reason()
    if missing or reason:
        print(f"FAIL cannot run: {reason or ''} {' '.join(missing)} (tools/install-deps.sh installs them)")
        return 1
    build = build_tree()
    if not build:
        print(f"FAIL no CMake build tree above {LAMP}")
        return 1
    kiosk = os.path.join(build, "kiosk")
    os.makedirs(kiosk, exist_ok=True)
    started = time.monotonic()
    deb = package(build, kiosk)
    tarball = root_tarball(kiosk)
    kernel, initrd, image = system_image(tarball, deb, kiosk)
    print(f"made the system image in {time.monotonic() - started:.0f} s")
    work = os.path.join(kiosk, "machine")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    machine_started = time.monotonic()
    vm, took = boot(kernel, initrd, image, work)
    try:
        if check_boot(vm, took):
            check_space(vm)
            check_quick_ends(vm)
            check_killed(vm)
            check_stop(vm)
            check_fatal_stop(vm)
    finally:
        vm.close()
        os.unlink(image)
    print(f"the machine's part took {time.monotonic() - machine_started:.0f} s")
    return 1 if checks.failures else 0


def grep_binary(path, needle):
    with open(path, "rb") as f:
        return needle in f.read()


if __name__ == "__main__":
    sys.exit(main())
