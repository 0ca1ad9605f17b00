# Keys sent at chosen times on a pseudo-terminal, and which placement is left at the end and
# when each appeared: see pace_test.py.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
exec python3 "$here/pace_test.py" "$lamp"
