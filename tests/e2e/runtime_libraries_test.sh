# What the binary loads at run time: the C library alone. It reads the terminal database
# itself, and needs nothing of the C++ runtime. A sanitizer build brings its own runtime and
# has nothing to check here.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")

if nm "$lamp" 2>/dev/null | grep -q __asan_init; then
    echo "skipped: a sanitizer build loads the sanitizers' runtime"
    exit 77
fi

needed=$(readelf -d "$lamp" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
echo "needed: $needed"
for library in $needed; do
    case $library in
        libc.so.*) pass "$library may be loaded" ;;
        *) fail "$library is loaded" ;;
    esac
done
check "the C library is among them" grep -q "libc.so" <<<"$needed"
check "the loader finds every one" bash -c "! ldd '$lamp' | grep -q 'not found'"
finish
