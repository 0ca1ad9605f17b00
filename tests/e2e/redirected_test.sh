# The real binary with standard input and output redirected: what reaches standard
# output, the exit statuses, and the ends by end of input, broken pipe, write and read
# errors, and signals.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

letters() { head -c "$1" /dev/zero | tr '\0' "${2:-a}"; }

# banners N: the expected output of N redraws.
banners() {
    banner_text redirected "$1"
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

finish
