# The Linux console (TERM=linux) without a real console: the bytes lamp sends on a
# pseudo-terminal with TERM=linux are checked against the linux terminal description and
# the console's documented escape set (lib/linux_console.py).
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
command -v infocmp >/dev/null || { echo "infocmp is not installed (ncurses-bin)" >&2; exit 2; }
python3 "$here/lib/linux_console.py" "$lamp"
E2E_FAILURES=$?
finish
