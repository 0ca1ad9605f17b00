# The Debian package of a cross build, as a board's owner gets it: made by cpack from
# the same rules as the build machine's, for the target's architecture, its binary
# stripped, hardened and for the target's machine, clean under lintian, and running
# under the emulator (LAMP_EMULATOR) from the unpacked package.
# Run as: bash deb_test.sh BUILD-TREE DEBIAN-ARCHITECTURE ELF-MACHINE
set -u
here=$(dirname "$(realpath "$0")")
source "$here/../e2e/lib/check.sh"
build=$(realpath "${1:?usage: deb_test.sh BUILD-TREE ARCHITECTURE MACHINE}")
architecture=${2:?}
machine=${3:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    fail "cpack: $(tail -20 "$work/cpack.log")"
    finish
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/package/lamp_${version}_${architecture}.deb"
check "cpack made $(basename "$deb")" test -f "$deb"
[ -f "$deb" ] || finish
expect_eq "Architecture field" "$architecture" "$(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
check "depends on the C library ($depends)" grep -q '^libc6 (>= [0-9.]*)' <<<"$depends"

dpkg-deb -x "$deb" "$work/root"
binary="$work/root/usr/bin/lamp"
header=$(readelf -hW "$binary")
dynamic=$(readelf -dW "$binary")
imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
check "built for $machine" grep -qE "Machine: *$machine\$" <<<"$header"
check "stripped: no symbol table" bash -c "! readelf -SW '$binary' | grep -qE '\\.symtab|\\.debug_'"
check "hardening: a position-independent executable" grep -qE 'Type: *DYN' <<<"$header"
check "hardening: PIE flag" grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic"
check "hardening: RELRO segment" bash -c "readelf -lW '$binary' | grep -q GNU_RELRO"
check "hardening: bound now (full RELRO)" grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*\bNOW\b' <<<"$dynamic"
check "hardening: stack protector (__stack_chk_fail)" grep -qx __stack_chk_fail <<<"$imports"
check "hardening: the C library's checked functions (__*_chk)" grep -qE '^__.*_chk$' <<<"$imports"

# lintian leaves its cache of ELF files behind: in the scratch folder.
TMPDIR="$work" lintian --display-info --tag-display-limit 0 --fail-on error,warning,info "$deb" \
    >"$work/lintian.log" 2>"$work/lintian.err"
status=$?
tags=$(grep -E '^[EWIX]: ' "$work/lintian.log")
if [ "$status" = 0 ] && [ -z "$tags" ]; then
    pass "lintian: no error, warning or info tag"
else
    fail "lintian (status $status): ${tags:-$(grep -v 'root privileges' "$work/lintian.err" | head -5)}"
fi

# Three bytes of redirected input are three redraws; the end of the input ends it.
banner=$'Lamplight Commons\r\nNorvale\'s #1 Christian BBS\r\n(555)555-0187\r\n'
read -ra emulator <<<"${LAMP_EMULATOR:-}"
printf abc | "${emulator[@]}" "$binary" >"$work/out" 2>"$work/err"
expect_eq "the packaged binary prints three banners for three bytes, status 0" \
    "0:$banner$banner$banner." "$?:$(cat "$work/out"; echo .)"
finish
