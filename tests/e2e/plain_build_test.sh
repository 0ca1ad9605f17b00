# The builds a user makes without the test libraries: tools/run.sh's build (tests and
# benchmarks off) on a clean tree, checked for the hardening the package ships with; a
# plain `cmake -S . -B build && cmake --build build` with GoogleTest, Google Benchmark and
# pkg-config hidden, which must build lamp and say once what it leaves out; and
# LAMP_TESTS=ON or LAMP_BENCHMARKS=ON with their library hidden, which must stop the
# configure with a message naming the package.
#
# Builds its own binaries, so the binary given matters only to tell the sanitizer build
# apart: there the same builds would be checked a second time, and the script exits 77
# (skipped).
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
source_dir=$(realpath "$here/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if grep -qa __asan_init "$lamp"; then
    echo "skipped: the optimised build's run of this test checks these builds"
    exit 77
fi

# Only the test libraries are hidden, never the build tools.
hide_test_libraries=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)

echo "# tools/run.sh's build on a clean tree"
tree=$work/build-run
LAMP_RUN_TREE=$tree LAMP_RUN_BUILD_ONLY=1 "$source_dir/tools/run.sh" >"$work/run.log" 2>&1
status=$?
expect_eq "run.sh build: exit status" 0 "$status"
((status)) && tail -20 "$work/run.log"
built=$tree/lamp
check "run.sh build: lamp built" test -x "$built"
# Tests off means the test libraries were never looked for, let alone needed.
check "run.sh build: GoogleTest not looked for" bash -c "! grep -q '^GTest_DIR' '$tree/CMakeCache.txt'"
check "run.sh build: Google Benchmark not looked for" bash -c "! grep -q '^benchmark_DIR' '$tree/CMakeCache.txt'"
check "run.sh build: no test target" bash -c "! grep -q lamp_unit_tests '$tree/build.ninja'"

if [[ -x "$built" ]]; then
    header=$(readelf -hW "$built")
    dynamic=$(readelf -dW "$built")
    segments=$(readelf -lW "$built")
    imports=$(readelf --dyn-syms -W "$built" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    check "hardening: a position-independent executable" grep -q 'Type: *DYN' <<<"$header"
    check "hardening: PIE flag" grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic"
    check "hardening: RELRO segment" grep -q GNU_RELRO <<<"$segments"
    check "hardening: bound now (full RELRO)" grep -qE '\(FLAGS\).*BIND_NOW|FLAGS_1.*\bNOW\b' <<<"$dynamic"
    check "hardening: stack protector (__stack_chk_fail)" grep -qx __stack_chk_fail <<<"$imports"
    # What the binary calls today that the C library can check: fprintf and snprintf.
    # Every call of the printf family must be the checked form, and there must be some.
    checked=$(grep -E '^__.*_chk$' <<<"$imports" | grep -v __stack_chk_fail | tr '\n' ' ')
    check "fortify: checked calls imported (${checked:-none})" test -n "$checked"
    unchecked=$(grep -xE 'v?(s|sn|f|d)?printf' <<<"$imports" | tr '\n' ' ')
    expect_eq "fortify: no unchecked printf-family call" "" "$unchecked"
    libraries=$(ldd "$built" 2>&1)
    check "ldd: resolves every library" bash -c "! grep -q 'not found' <<<'$libraries'"
    check "ldd: no test library linked" bash -c "! grep -qiE 'gtest|gmock|benchmark' <<<'$libraries'"
    output=$(printf x | "$built" | head -1 | tr -d '\r')
    expect_eq "the optimised lamp runs" "Lamplight Commons" "$output"
fi

echo "# a plain configure and build with the test libraries hidden"
plain=$work/build
cmake -S "$source_dir" -B "$plain" "${hide_test_libraries[@]}" >"$work/plain.log" 2>&1
status=$?
expect_eq "plain configure: exit status" 0 "$status"
((status)) && tail -20 "$work/plain.log"
expect_eq "plain configure: one message about what is left out" 1 "$(grep -c '^-- lamp: ' "$work/plain.log")"
check "plain configure: the message names the tests and the benchmarks" \
    grep -qE 'not building the tests.*not building the benchmarks' "$work/plain.log"
cmake --build "$plain" >"$work/plain-build.log" 2>&1
status=$?
expect_eq "plain build: exit status" 0 "$status"
((status)) && tail -20 "$work/plain-build.log"
check "plain build: lamp built" test -x "$plain/lamp"
check "plain build: no test binary" test ! -e "$plain/tests/lamp_unit_tests"

echo "# a part asked for by name with its library hidden"
for part in TESTS BENCHMARKS; do
    cmake -S "$source_dir" -B "$work/build-$part" "-DLAMP_$part=ON" "${hide_test_libraries[@]}" \
        >"$work/$part.log" 2>&1
    status=$?
    check "LAMP_$part=ON: configure fails" test "$status" != 0
    check "LAMP_$part=ON: the error names the setting and the package" \
        bash -c "grep -q 'LAMP_$part=ON' '$work/$part.log' && grep -qE 'libgtest-dev|libbenchmark-dev' '$work/$part.log'"
done

finish
