# The real binary with standard input and output redirected: what reaches standard
# output, the exit statuses, and the ends by end of input, broken pipe, write and read
# errors, and signals.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

BANNER=$'Lamplight Commons\r\nNorvale\'s #1 Christian BBS\r\n(555)555-0187\r\n'

letters() { head -c "$1" /dev/zero | tr '\0' "${2:-a}"; }

# banners N: the expected output of N redraws.
banners() {
    local i
    for ((i = 0; i < $1; i++)); do printf '%s' "$BANNER"; done
}

# Each redirected poll reads one byte: the blank and Esc end the run on the redraw that
# read them, any byte read by the 1000th poll ends it after that redraw, end of input
# ends it at the next poll. Ctrl+C is an ordinary byte.
while IFS='|' read -r name expected make_input; do
    eval "$make_input" >"$work/in"
    "$lamp" <"$work/in" >"$work/out" 2>"$work/err"
    status=$?
    banners "$expected" >"$work/expected"
    expect_eq "$name: exit status" 0 "$status"
    check "$name: exactly $expected banners, byte for byte" cmp -s "$work/expected" "$work/out"
    check "$name: nothing on standard error" test ! -s "$work/err"
done <<'CASES'
empty input|0|:
"abc"|3|printf abc
999 letters then a blank|1000|letters 999; printf ' '; letters 50 b
1500 letters|1000|letters 1500
a blank after 9 letters|10|letters 9; printf ' '; letters 100
Esc after 4 letters|5|letters 4; printf '\033'; letters 100
two Ctrl+C then end of input|2|printf '\003\003'
1000 NUL bytes then more|1000|head -c 1500 /dev/zero
CASES

# A reader that goes away: the next write fails with EPIPE, which ends the run like the
# end of input.
"$lamp" </dev/zero 2>"$work/err" | head -c 100 >"$work/out"
status=${PIPESTATUS[0]}
expect_eq "output into a closed pipe (head -c 100): exit status" 0 "$status"
expect_eq "output into a closed pipe (head -c 100): 100 bytes read" 100 "$(wc -c <"$work/out")"
check "output into a closed pipe (head -c 100): nothing on standard error" test ! -s "$work/err"

# The same with the reader gone before the first write, so that the write surely fails;
# SIGPIPE is back at its default in the child, so a program that does not ignore it is
# killed by it.
python3 - "$lamp" "$work/err" <<'PY'
import os, subprocess, sys
lamp, err_path = sys.argv[1], sys.argv[2]
read_end, write_end = os.pipe()
os.close(read_end)
with open(err_path, "wb") as err:
    run = subprocess.run([lamp], input=b"abc", stdout=write_end, stderr=err, timeout=20)
sys.exit(0 if run.returncode == 0 else 1)
PY
check "output into a pipe without reader: exit status 0" test $? -eq 0
check "output into a pipe without reader: nothing on standard error" test ! -s "$work/err"

printf abc | "$lamp" >/dev/full 2>"$work/err"
status=${PIPESTATUS[1]}
expect_eq "output to /dev/full: exit status" 1 "$status"
expect_eq "output to /dev/full: one line on standard error" 1 "$(wc -l <"$work/err")"
check "output to /dev/full: the line names the error" grep -qi 'no space' "$work/err"

"$lamp" </ >"$work/out" 2>"$work/err"
status=$?
expect_eq "input a directory: exit status" 1 "$status"
expect_eq "input a directory: one line on standard error" 1 "$(wc -l <"$work/err")"
check "input a directory: the line names the error" grep -qi 'directory' "$work/err"
check "input a directory: nothing on standard output" test ! -s "$work/out"

# Signals with input from a pipe that stays open, so that the run waits in its read.
# SIGINT is set back to its default in the child (a shell may start it ignored), and a
# control process shows that the signal does arrive.
python3 - "$lamp" "$BANNER" <<'PY'
import os, signal, subprocess, sys, tempfile, time

lamp, banner = sys.argv[1], sys.argv[2].encode()
failures = 0

def report(ok, text):
    global failures
    print(("ok   " if ok else "FAIL ") + text)
    failures += 0 if ok else 1

def default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)

def start(command, out):
    read_end, write_end = os.pipe()
    child = subprocess.Popen(command, stdin=read_end, stdout=out, stderr=subprocess.DEVNULL,
                             preexec_fn=default_sigint)
    os.close(read_end)
    return child, write_end

def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()

control, control_input = start(["sleep", "30"], subprocess.DEVNULL)
control.send_signal(signal.SIGINT)
report(wait_until(lambda: control.poll() is not None, 5) and control.returncode == -signal.SIGINT,
       "control: SIGINT reaches a child started this way")
os.close(control_input)

# The output file is read through an open of its own: sharing the child's file offset
# would move where the child writes.
scratch = tempfile.mkdtemp()
out_path = os.path.join(scratch, "out")

def output():
    with open(out_path, "rb") as written:
        return written.read()

with open(out_path, "wb") as out:
    child, keys = start([lamp], out)
    os.write(keys, b"ab")
    report(wait_until(lambda: output() == banner * 2, 5), "two bytes through the pipe: two banners")
    child.send_signal(signal.SIGINT)
    time.sleep(0.3)
    report(child.poll() is None, "SIGINT while waiting for input: still running")
    os.write(keys, b"c")
    report(wait_until(lambda: output() == banner * 3, 5), "after SIGINT the next byte gives a banner")
    os.close(keys)
    try:
        status = child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        status = "still running"
    report(status == 0, f"pipe closed after SIGINT: exit status 0 (got {status})")

with open(out_path, "wb") as out:
    child, keys = start([lamp], out)
    os.write(keys, b"a")
    time.sleep(0.2)
    child.send_signal(signal.SIGTERM)
    try:
        status = child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        status = "still running"
    report(status == -signal.SIGTERM, f"SIGTERM while waiting for input: killed by SIGTERM (got {status})")
    os.close(keys)

os.remove(out_path)
os.rmdir(scratch)
sys.exit(1 if failures else 0)
PY
check "signals with input from an open pipe" test $? -eq 0

finish
