# The ends when the output does not go out, by every ending signal, a stop and continue
# sent together, and no sync(2) at start: see ends_test.py.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
exec python3 "$here/ends_test.py" "$lamp"
