# A stop from outside and the continue, and the 43- and 50-row terminals: see
# stops_and_rows_test.py.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
exec python3 "$here/stops_and_rows_test.py" "$lamp"
