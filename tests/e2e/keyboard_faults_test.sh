# The console's start and keyboard where the system lets it down (see keyboard_faults.py).
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timeout 60 python3 "$here/keyboard_faults.py" "$lamp" "$work"
