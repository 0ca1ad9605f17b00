"""The kiosk on a booted system: a minimal Debian made from the distribution's packages,
the package built from this tree installed in it and lamp@tty1.service enabled, booted
in QEMU with the kernel and initrd that installing linux-image-amd64 made there, and
read back from the kernel's framebuffer console at 80x25 (video=640x400).

- At boot the banner's first placement shows on tty1, with nothing over it: no login
  prompt, no boot message; the getty of tty1 is not running.
- The program runs as an unprivileged user with empty capability sets, its /dev holds
  its console and the pseudo devices only, and systemd-analyze security scores the
  installed unit at most 2.0.
- Space typed on the emulated keyboard during the second placement ends the program;
  the unit starts it again, and the first placement is back within 5 s. Ten ends in a
  row, more than a start limit of systemd's defaults lets through, bring it back each
  time; so do SIGTERM from outside, and SIGKILL, from the keyboard (Alt+SysRq+K) and
  from outside, again and again.
- A hang-up of tty1 ends the program, which is started again, the blank interval as it
  was.
- `systemctl stop lamp@tty1` in the machine leaves the banner on the console and is not
  undone by a restart; the getty then starts on tty1, and starting the unit again takes
  the console back from it.
- With the lock-down enabled, the keys a passer-by may type (other consoles, SysRq,
  Ctrl+Alt+Del) neither reboot the machine nor show a login prompt, and the banner
  stays; disabling it gives them back.
- An error (status 1) and, on a console of 40 columns, the fatal stop (status 5) leave
  the unit failed, not started again; the fatal stop's report stays on the console.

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
from screen import banner_segments  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
SUITE = "bookworm"
MIRROR = "http://deb.debian.org/debian"
# kbd for the lock-down, which reloads the console's keymap.
PACKAGES = ["systemd-sysv", "udev", "linux-image-amd64", "initramfs-tools", "kbd"]
FIRST, SECOND = (15, 27, 8), (6, 16, 11)  # the first two placements: row, column, colour
BACK_WITHIN = 5.0  # seconds from an end to the first placement shown again
BLANK = "/sys/module/kernel/parameters/consoleblank"
EXPOSURE_AT_MOST = 2.0  # systemd-analyze security's overall exposure of the installed unit
checks = Checks()
report = checks.report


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
        if linux_vm.NO_ROUTE.search(open(log, errors="replace").read()):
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
            # The test's way in: the suite's command loop on the first serial port (its
            # first word also lets the suite fall back from a KVM that stalls).
            linux_vm.install_agent(root, "ttyS0")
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
    """The output of a command run in the machine, stripped; None if it failed or the
    machine has gone."""
    try:
        status, output = vm.agent.run(command, timeout=30)
    except OSError:  # QEMU has ended: a reboot ends it (-no-reboot)
        return None
    return output.strip() if status == 0 else None


def state(vm, unit):
    """What `systemctl is-active` says of the unit (its status tells the same)."""
    try:
        return vm.agent.run(f"systemctl is-active {unit}", timeout=30)[1].strip()
    except OSError:
        return "unknown: the machine has gone"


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


def main_pid(vm):
    pid = in_machine(vm, "systemctl show -P MainPID lamp@tty1.service")
    return pid if pid and pid.isdigit() and pid != "0" else None


def restarts_now(vm):
    restarts = in_machine(vm, "systemctl show -P NRestarts lamp@tty1.service")
    return int(restarts) if restarts and restarts.isdigit() else None


def check_privileges(vm):
    """The program runs as a user of its own in no other group, with no capability at
    all and no device in its /dev but its console and the harmless ones every private
    /dev has; and the installed unit's exposure is small."""
    pid = main_pid(vm)
    if not report(pid is not None, "the program's process is found"):
        return
    status = in_machine(vm, f"grep -E '^(Uid|Gid|Groups|Cap(Eff|Prm|Bnd|Amb|Inh)):' /proc/{pid}/status")
    fields = dict(line.split(":", 1) for line in (status or "").splitlines())
    fields = {name: value.split() for name, value in fields.items()}
    user = in_machine(vm, "systemctl show -P User lamp@tty1.service")
    uids, gids, groups = fields.get("Uid", []), fields.get("Gid", []), fields.get("Groups", [])
    # In no group but its own: not tty, say, which may write to every terminal.
    report(len(uids) == 4 and "0" not in uids and len(gids) == 4 and "0" not in gids
           and set(groups) <= set(gids),
           f"it runs as the unprivileged user {user!r} (Uid {' '.join(uids)}, "
           f"Gid {' '.join(gids)}, Groups {' '.join(groups) or 'none'})")
    caps = {name: fields.get(name, ["?"])[0] for name in ("CapEff", "CapPrm", "CapBnd", "CapAmb", "CapInh")}
    report(all(value == "0" * 16 for value in caps.values()),
           "with empty capability sets (" + ", ".join(f"{k} {v}" for k, v in caps.items()) + ")")
    # What a private /dev always holds besides the console: the pseudo devices, the
    # folders for pseudo-terminals, shared memory and message queues, and the folder of
    # links by device number (char/).
    ordinary = {"null", "zero", "full", "random", "urandom", "tty", "ptmx", "pts", "shm",
                "mqueue", "hugepages", "stdin", "stdout", "stderr", "fd", "core", "log", "char"}
    devices = in_machine(vm, f"ls -A /proc/{pid}/root/dev")
    extra = sorted(set((devices or "?").split()) - ordinary)
    report(extra == ["tty1"], "its /dev holds no device but its console besides the pseudo devices "
           f"({len(extra)} more: {' '.join(extra[:12])}{' ...' if len(extra) > 12 else ''})")
    score = in_machine(vm, "cp /lib/systemd/system/lamp@.service /run/lamp@tty1.service && "
                           "systemd-analyze security --offline=true /run/lamp@tty1.service | tail -1; "
                           "rm -f /run/lamp@tty1.service")
    found = re.search(r"exposure level for \S+: (\d+\.\d+) (\w+)", score or "")
    report(found is not None and float(found.group(1)) <= EXPOSURE_AT_MOST,
           f"systemd-analyze security --offline=true on the installed unit: at most "
           f"{EXPOSURE_AT_MOST} ({found.group(1) + ' ' + found.group(2) if found else score!r})")


def back_after(vm, what, end):
    """Whether the program is started again and shows the first placement within
    BACK_WITHIN seconds of `end()`; said with the time it took. It is ended during the
    second placement, so the first one on the screen after that is a new program's."""
    if wait_for(vm, SECOND, 10) is None:
        return report(False, f"{what}: the second placement did not show: {problems(vm, SECOND)}")
    restarts = restarts_now(vm)
    sent = time.monotonic()
    end()
    back = wait_for(vm, FIRST, BACK_WITHIN - (time.monotonic() - sent)) is not None
    took = time.monotonic() - sent
    now = restarts_now(vm)
    if back and restarts is not None and now == restarts + 1:
        return report(True, f"{what}: the first placement is back in {took:.1f} s")
    return report(False, f"{what}: the first placement is not back within {BACK_WITHIN:.0f} s "
                  f"(restarts {restarts} before, {now} after): {problems(vm, FIRST)}")


def check_sigkill(vm, rounds=3):
    """SIGKILL, which no program can catch, from the kiosk's keyboard (the Secure
    Attention Key kills whatever holds the console) and from outside, again and again."""
    for n in range(1, rounds + 1):
        back_after(vm, f"Alt+SysRq+K ({n} of {rounds})", lambda: vm.sendkey("alt-sysrq-k"))
        pid = main_pid(vm)
        back_after(vm, f"kill -KILL of the program ({n} of {rounds})",
                   lambda: in_machine(vm, f"kill -KILL {pid}"))
    result = in_machine(vm, "systemctl is-active lamp@tty1.service; systemctl show -P Result lamp@tty1.service")
    report(result is not None and result.split()[0] == "active", f"the unit is running after them ({result!r})")


def check_hangup_blanking(vm):
    """A hang-up of the console ends the program, which the unit starts again; the blank
    interval is as it was throughout, the program's sandbox notwithstanding."""
    minutes = 7
    found = in_machine(vm, f"cat {BLANK}")
    setup = (f"systemctl stop lamp@tty1.service && printf '\\033[9;{minutes}]' >/dev/tty1 && "
             f"cat {BLANK} && systemctl start lamp@tty1.service")
    before = in_machine(vm, setup)
    if not report(before == str(minutes * 60), f"the blank interval set to {minutes} minutes ({before!r})"):
        return
    restarts = restarts_now(vm)
    wait_for(vm, FIRST, 10)
    shown = in_machine(vm, f"cat {BLANK}")
    report(shown == str(minutes * 60), f"the interval while the banner shows ({shown!r})")
    hangup = ("perl -e 'open(my $t, \"+<\", \"/dev/tty1\") or die \"$!\"; "
              "ioctl($t, 0x5437, 0) or die \"TIOCVHANGUP: $!\"'")
    report(in_machine(vm, hangup) is not None, "tty1 hung up (TIOCVHANGUP)")
    # Read between the end and the unit's start a second later.
    seen = []
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        now = in_machine(vm, f"systemctl is-active lamp@tty1.service; cat {BLANK}")
        if now and now.split()[0] != "active":
            seen.append(now.split()[-1])
        elif seen:
            break
        time.sleep(0.05)
    report(seen and all(value == str(minutes * 60) for value in seen),
           f"the program ended by the hang-up, the interval as it was ({seen})")
    back = reading(vm, restarts + 1, 10) and wait_for(vm, FIRST, 5) is not None
    after = in_machine(vm, f"cat {BLANK}")
    report(back and after == str(minutes * 60), f"and the program is started again (interval {after!r})")
    if found and found.isdigit():  # the interval the machine had, back
        in_machine(vm, f"systemctl stop lamp@tty1.service && printf '\\033[9;{int(found) // 60}]' >/dev/tty1 && "
                       "systemctl start lamp@tty1.service")


def banner_on(screen):
    """The placement (row, column, colour) of the one banner the screen shows with
    nothing else on it, found by its first line's text; None if there is none."""
    if screen is None:
        return None
    name = banner_segments(1, 1, 1)[0][2]  # the first line, in one colour
    for row in range(1, 26):
        column = linux_vm.screen_text(screen, row).find(name) + 1
        if column:
            colour = screen[row - 1][column - 1].fg
            placement = (row, column, colour)
            return placement if colour is not None and shows(screen, placement) else None
    return None


# What a passer-by may type, the switches to other consoles first: on a machine without
# the lock-down each of the others ends it (a reboot) or the program (SysRq+K).
# Ctrl+Alt+Del is pressed once, then eight times within two seconds: systemd reboots at
# once when it comes more than seven times in two seconds, whatever ctrl-alt-del.target is.
LOCKDOWN_KEYS = [(f"Alt+F{n}", [f"alt-f{n}"]) for n in range(2, 7)] + [
    ("Ctrl+Alt+F2", ["ctrl-alt-f2"]),
    ("Alt+SysRq+K", ["alt-sysrq-k"]),
    ("Ctrl+Alt+Del", ["ctrl-alt-delete"]),
    ("Ctrl+Alt+Del eight times", ["ctrl-alt-delete"] * 8),
    ("Alt+SysRq+B", ["alt-sysrq-b"]),
]


def check_lockdown(vm):
    """With the lock-down applied, what a passer-by can type on the kiosk's keyboard
    neither reboots the machine nor reaches another console or a login prompt: the
    banner stays on the screen. Undoing it is one step, after which Alt+F2 switches
    again. The keys are typed even when the lock-down could not be applied, so that a
    machine without it shows what each does."""
    applied = in_machine(vm, "systemctl enable --now lamp-lockdown@tty1.service 2>&1 && cat /proc/sys/kernel/sysrq")
    locked = report(applied is not None and applied.splitlines()[-1] == "0",
                    f"systemctl enable --now lamp-lockdown@tty1.service, kernel.sysrq 0 ({applied!r})")
    boot_id = in_machine(vm, "cat /proc/sys/kernel/random/boot_id")
    # Without logind (no D-Bus in a minimal system) Debian starts the gettys of tty2 to
    # tty6 at boot; what counts is that none shows, and that no other starts.
    running = "systemctl list-units --no-legend --plain --state=active 'getty@*' 'autovt@*' | cut -d' ' -f1 | tr '\\n' ' '"
    gettys_before = set((in_machine(vm, running) or "").split())
    for what, keys in LOCKDOWN_KEYS:
        if vm.process.poll() is not None:
            report(False, f"{what}: not typed, the machine has gone (QEMU ends on a reboot)")
            continue
        restarts = restarts_now(vm)
        # QEMU queues the key events and plays them `hold` ms apart: a press and a
        # release of each of the three keys of Ctrl+Alt+Del.
        hold = 20 if len(keys) > 1 else None
        for key in keys:
            vm.sendkey(key, hold_ms=hold)
        sent = time.monotonic()
        typed = f"within {len(keys) * 6 * hold / 1000:.1f} s, " if hold else ""
        # Long enough for what the key would have set off: a reboot, a getty's prompt.
        time.sleep(2)
        shown = None
        while shown is None and vm.process.poll() is None and time.monotonic() - sent < BACK_WITHIN:
            try:
                vm.last_screen = screen_now(vm)
            except (OSError, TimeoutError, ConnectionError):
                vm.last_screen = None
                break
            shown = banner_on(vm.last_screen)
        if vm.process.poll() is not None:
            report(False, f"{what} ({typed}a reboot ends QEMU): the machine has gone")
            continue
        if vm.last_screen is not None:  # kept for a look at what the key left
            shutil.copyfile(vm.last_dump, os.path.join(vm.work, f"after {what}.ppm"))
        text = " ".join(linux_vm.screen_text(vm.last_screen, r) for r in range(1, 26)) if vm.last_screen else ""
        after = in_machine(vm, "cat /proc/sys/kernel/random/boot_id /sys/class/tty/tty0/active; " + running)
        lines = (after or "").split("\n")
        same_boot = after is not None and lines[0] == boot_id
        console = lines[1] if len(lines) > 1 else "?"
        gettys = sorted(set(lines[2].split() if len(lines) > 2 else []) - gettys_before)
        restarted = restarts_now(vm) != restarts
        report(same_boot and console == "tty1" and not gettys and "login:" not in text
               and shown is not None and not restarted,
               f"{what} ({typed}the screen read 2 s on): "
               f"{'no reboot' if same_boot else 'the machine rebooted or did not answer'}, "
               f"console {console}, gettys started {gettys}, "
               f"{'a login prompt' if 'login:' in text else 'no login prompt'}, "
               f"{'the program started again, ' if restarted else ''}the banner on the screen "
               f"{'at ' + str(shown) if shown else 'not: ' + problems(vm, FIRST)}")
    if not locked or vm.process.poll() is not None:
        return
    undone = in_machine(vm, "systemctl disable --now lamp-lockdown@tty1.service 2>&1 && cat /proc/sys/kernel/sysrq")
    report(undone is not None and undone.splitlines()[-1] == "438",
           f"systemctl disable --now lamp-lockdown@tty1.service puts kernel.sysrq back ({undone!r})")
    vm.sendkey("alt-f2")
    deadline = time.monotonic() + 5
    console = None
    while time.monotonic() < deadline and console != "tty2":
        console = in_machine(vm, "cat /sys/class/tty/tty0/active")
        time.sleep(0.2)
    report(console == "tty2", f"and Alt+F2 switches to tty2 again ({console})")
    vm.sendkey("alt-f1")
    wait_for(vm, FIRST, 10)


def check_error_not_repeated(vm):
    """An error (status 1: here a read error, standard input being a folder) is the
    program's own failure: the unit stays failed and does not start it again."""
    folder = ("mkdir -p /run/systemd/system/lamp@tty1.service.d && "
              "printf '[Service]\\nStandardInput=file:/etc\\n' >/run/systemd/system/lamp@tty1.service.d/folder.conf && "
              "systemctl daemon-reload && systemctl restart lamp@tty1.service")
    if not report(in_machine(vm, folder) is not None, "the unit restarted with a folder for its input"):
        return
    restarts = restarts_now(vm)
    time.sleep(4)  # the end, the unit's pause before a restart and more
    after = in_machine(vm, "systemctl is-active lamp@tty1.service || :; "
                           "systemctl show -P ExecMainStatus lamp@tty1.service; "
                           "systemctl show -P NRestarts lamp@tty1.service")
    report(after is not None and after.split() == ["failed", "1", str(restarts)],
           f"after the error the unit stays failed with status 1, not started again ({after!r})")
    in_machine(vm, "rm /run/systemd/system/lamp@tty1.service.d/folder.conf && systemctl daemon-reload && "
                   "systemctl reset-failed lamp@tty1.service")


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
            # Space first: it must come in the second placement, 3 s after the first was
            # seen, which the privilege checks (systemd-analyze under emulation) outlast.
            for check in (check_space, check_privileges, check_quick_ends, check_killed,
                          check_sigkill, check_hangup_blanking, check_stop, check_lockdown,
                          check_error_not_repeated, check_fatal_stop):
                if vm.process.poll() is not None:
                    report(False, f"{check.__name__} not run: the machine has gone")
                    continue
                try:
                    check(vm)
                except OSError as error:  # the monitor or the serial port closed on a reboot
                    report(False, f"{check.__name__}: the machine has gone ({error})")
                    try:
                        vm.process.wait(10)
                    except subprocess.TimeoutExpired:
                        pass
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
