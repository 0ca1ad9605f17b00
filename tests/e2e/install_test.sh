# What a user installs: `cmake --install` into a fresh prefix, the manual page free of
# warnings, the kiosk unit as systemd reads it, the Debian package made by cpack and
# clean under lintian, and (as root under
# CI, or with LAMP_TEST_DPKG=1) that package installed with dpkg, run from the PATH and
# removed.
# Run as: bash install_test.sh path/to/lamp
set -u

lamp=$(readlink -f "$1")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
expect_line() {  # what, expected, actual
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected '$2', got '$3'"; fi
}

# The build tree is the nearest folder above the binary with a CMake cache.
build=$(dirname "$lamp")
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "FAIL: no CMake build tree above $lamp"
    exit 1
fi

work=$(mktemp -d)
installed_by_test=0
cleanup() {
    if [ "$installed_by_test" = 1 ]; then dpkg -r lamp >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT

expected="$work/three_banners"
python3 "$(dirname "$(realpath "$0")")/lib/screen.py" text redirected 3 >"$expected"

# Three bytes of input are three polls, three redraws; the fourth poll meets the end of
# input and ends the program with status 0.
check_runs() {  # what, command...
    local what=$1
    shift
    printf abc | "$@" >"$work/out" 2>"$work/err"
    local status=$?
    if [ "$status" != 0 ]; then
        fail "$what: printf abc | lamp exited $status: $(head -c 300 "$work/err")"
    elif ! cmp -s "$expected" "$work/out"; then
        fail "$what: printf abc | lamp did not print exactly three banners:"
        od -c "$work/out" | head -20
    else
        pass "$what: printf abc | lamp prints three banners, status 0"
    fi
}

# --- cmake --install into a temporary prefix ---
prefix="$work/prefix"
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    pass "cmake --install into a fresh prefix"
else
    fail "cmake --install: $(cat "$work/install.log")"
fi
if [ -x "$prefix/bin/lamp" ]; then pass "bin/lamp installed"; else fail "no executable bin/lamp in the prefix"; fi
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
installed_page="$prefix/share/man/man1/lamp.1.gz"
# The page is installed compressed; what is linted and read below is the source, which
# the installed page must be byte for byte.
page="$source_dir/docs/lamp.1"
if [ ! -f "$installed_page" ]; then
    fail "no share/man/man1/lamp.1.gz in the prefix"
elif gzip -dc "$installed_page" | cmp -s - "$page"; then
    pass "share/man/man1/lamp.1.gz installed: docs/lamp.1 compressed"
else
    fail "share/man/man1/lamp.1.gz is not docs/lamp.1 compressed"
fi
for file in copyright changelog.gz; do
    if [ -s "$prefix/share/doc/lamp/$file" ]; then pass "share/doc/lamp/$file installed"; else fail "no share/doc/lamp/$file in the prefix"; fi
done
[ -x "$prefix/bin/lamp" ] && check_runs "installed binary" "$prefix/bin/lamp"
unit="$prefix/lib/systemd/system/lamp@.service"
if [ ! -f "$unit" ]; then
    fail "no lib/systemd/system/lamp@.service in the prefix"
else
    expect_line "the kiosk unit runs the binary of this prefix" "ExecStart=$prefix/bin/lamp" \
        "$(grep '^ExecStart=' "$unit")"
fi
# Nothing else: a test framework or a dependency with install rules of its own would
# otherwise ride along into the prefix and the package.
extra=$(cd "$prefix" && find . -type f ! -path ./bin/lamp ! -path ./share/man/man1/lamp.1.gz \
    ! -path ./share/doc/lamp/copyright ! -path ./share/doc/lamp/changelog.gz \
    ! -path ./lib/systemd/system/lamp@.service ! -path ./lib/systemd/system/lamp-lockdown@.service \
    ! -path ./libexec/lamp/lamp-lockdown)
if [ -z "$extra" ]; then pass "nothing else installed"; else fail "stray files installed: $extra"; fi

# --- the licence, the copyright file and the changelogs ---
# The copyright file carries LICENSE's permission text, indented, "." for blank lines.
copyright="$prefix/share/doc/lamp/copyright"
licence_text=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
copyright_text=$(sed -n 's/^ \.$//p; t; s/^ //p' "$copyright")
if [ -n "$licence_text" ] && [ "$copyright_text" = "$licence_text" ]; then
    pass "the copyright file holds LICENSE's whole text"
else
    fail "the copyright file's licence text differs from LICENSE"
fi
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
expect_line "the copyright file names LICENSE's holders" "Copyright: $holder" "$(grep '^Copyright:' "$copyright")"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
expect_line "the package changelog starts at this version" "lamp ($version) unstable; urgency=medium" \
    "$(gzip -dc "$prefix/share/doc/lamp/changelog.gz" 2>/dev/null | head -1)"
expect_line "NEWS.md starts at this version" "## $version" "$(grep -m1 '^## ' "$source_dir/NEWS.md")"

# --- the kiosk unit: what systemd makes of it ---
# Verified as the instance for tty1, against the binary and the manual page of the
# prefix. Unknown or misspelt settings are only reported, with status 0, so any message
# fails (but for man's note on running as root).
verify_unit() {  # what, unit file, manual path[, the name to verify it under]
    local copy="$work/verify/${4:-lamp@tty1.service}"
    mkdir -p "$work/verify" && cp "$2" "$copy"
    local report status
    report=$(MANPATH=$3 systemd-analyze verify "$copy" 2>&1)
    status=$?
    report=$(grep -v 'running with root privileges is not recommended' <<<"$report")
    if [ "$status" = 0 ] && [ -z "$report" ]; then
        pass "$1: systemd-analyze verify finds nothing"
    else
        fail "$1: systemd-analyze verify (status $status): $report"
    fi
}
if ! command -v systemd-analyze >/dev/null; then
    fail "systemd-analyze is not installed (tools/install-deps.sh installs systemd)"
elif [ -f "$unit" ]; then
    verify_unit "the installed kiosk unit" "$unit" "$prefix/share/man"
    verify_unit "the installed lock-down unit" "$prefix/lib/systemd/system/lamp-lockdown@.service" \
        "$prefix/share/man" lamp-lockdown@tty1.service
fi

# --- the manual page: no warnings from the linters there are ---
linted=0
if command -v mandoc >/dev/null; then
    linted=1
    # -W style: also the style notes, so that the page stays clean, not just valid.
    if report=$(mandoc -T lint -W style "$page" 2>&1) && [ -z "$report" ]; then
        pass "mandoc -T lint: no messages"
    else
        fail "mandoc -T lint: $report"
    fi
fi
if command -v groff >/dev/null; then
    linted=1
    report=$(groff -ww -man -z "$page" 2>&1)
    if [ -z "$report" ]; then pass "groff -ww -man: no warnings"; else fail "groff -ww -man: $report"; fi
fi
[ "$linted" = 1 ] || fail "neither mandoc nor groff is installed to lint the manual page"
# The page tells the version being installed and the banner the program really shows.
if grep -q "^\.TH LAMP 1 .* \"lamp $version\"" "$page"; then
    pass "the page names version $version"
else
    fail "the page's .TH line does not name lamp $version: $(grep '^\.TH' "$page")"
fi
if command -v man >/dev/null; then
    # Read as installed, compressed, the way man and apropos meet it.
    shown=$(MANWIDTH=80 man -l "$installed_page" 2>/dev/null)
    mapfile -t banner_lines < <(printf x | "$lamp" | tr -d '\r')
    missing_lines=0
    for line in "${banner_lines[@]}"; do
        grep -qF -- "$line" <<<"$shown" || missing_lines=$((missing_lines + 1))
    done
    if [ "${#banner_lines[@]}" = 3 ] && [ "$missing_lines" = 0 ]; then
        pass "the page shows the banner's three lines"
    else
        fail "the page does not show the banner as printed: ${banner_lines[*]}"
    fi
fi
# apropos and whatis read the NAME section; a malformed one drops the page from them.
if command -v lexgrog >/dev/null; then
    if lexgrog "$installed_page" 2>&1 | grep -q '"lamp - advertisement screen'; then
        pass "lexgrog reads the NAME section"
    else
        fail "lexgrog cannot read the NAME section: $(lexgrog "$installed_page" 2>&1)"
    fi
fi

# --- the Debian package ---
deb=
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    deb=$(ls "$work"/package/lamp_*.deb 2>/dev/null | head -1)
fi
if [ -z "$deb" ]; then
    fail "cpack -G DEB made no package: $(tail -20 "$work/cpack.log")"
else
    pass "cpack made $(basename "$deb")"
    contents=$(dpkg-deb -c "$deb")
    for path in ./usr/bin/lamp ./usr/share/man/man1/lamp.1.gz ./usr/share/doc/lamp/copyright \
        ./usr/share/doc/lamp/changelog.gz ./usr/lib/systemd/system/lamp@.service \
        ./usr/lib/systemd/system/lamp-lockdown@.service ./usr/libexec/lamp/lamp-lockdown; do
        if grep -q " $path\$" <<<"$contents"; then pass "package holds $path"; else fail "package lacks $path"; fi
    done
    expect_line "the package's kiosk unit runs /usr/bin/lamp" "ExecStart=/usr/bin/lamp" \
        "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/lib/systemd/system/lamp@.service 2>/dev/null |
            grep '^ExecStart=')"
    # No maintainer scripts: nothing enables or starts the unit but the administrator.
    scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tf - | grep -Ev '^\./(control|md5sums)?$')
    if [ -z "$scripts" ]; then pass "package has no maintainer scripts"; else fail "package has control files: $scripts"; fi
    if [ "$(dpkg-deb -f "$deb" Package)" = lamp ]; then pass "package name lamp"; else fail "package name is not lamp"; fi
    depends=$(dpkg-deb -f "$deb" Depends)
    if grep -q 'libc6' <<<"$depends"; then pass "package depends on libc6"; else fail "package Depends lacks libc6: '$depends'"; fi
    # No made-up home page; the maintainer is the one the changelog is signed by.
    if [ -z "$(dpkg-deb -f "$deb" Homepage)" ]; then pass "package names no Homepage"; else fail "package has a Homepage field"; fi
    expect_line "the changelog is signed by the package's maintainer" " -- $(dpkg-deb -f "$deb" Maintainer)" \
        "$(gzip -dc "$prefix/share/doc/lamp/changelog.gz" 2>/dev/null | grep -m1 '^ -- ' | sed 's/  .*//')"

    # lintian at every level but pedantic: each of its tags here is a fault to fix. A
    # sanitizer build's package is not the one shipped, and its binary lacks the checked
    # C functions by design, so lintian is run on the optimised build's package only.
    if grep -qa __asan_init "$lamp"; then
        echo "skipped: lintian on a sanitizer build's package (the optimised build's is checked)"
    elif ! command -v lintian >/dev/null; then
        fail "lintian is not installed (tools/install-deps.sh installs it)"
    else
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
    fi
fi

# --- dpkg -i, run from the PATH, dpkg -r: only where changing the system is wanted ---
if [ -n "$deb" ] && [ "$(id -u)" = 0 ] && { [ -n "${CI:-}" ] || [ "${LAMP_TEST_DPKG:-}" = 1 ]; }; then
    if dpkg-query -W -f '${Status}' lamp 2>/dev/null | grep -q 'ok installed'; then
        # Someone's own installation: leave it alone rather than remove it afterwards.
        echo "skipped: the lamp package is already installed on this system; dpkg test not run"
    elif installed_by_test=1 && dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
        # (Marked before dpkg -i: a failed one can leave the package unpacked.)
        pass "dpkg -i"
        found=$(PATH=/usr/bin:/bin command -v lamp)
        if [ "$found" = /usr/bin/lamp ]; then pass "lamp on the PATH at /usr/bin/lamp"; else fail "lamp on the PATH is '$found'"; fi
        check_runs "package binary from the PATH" env PATH=/usr/bin:/bin lamp
        if command -v systemctl >/dev/null; then
            verify_unit "the package's kiosk unit" /usr/lib/systemd/system/lamp@.service /usr/share/man
            expect_line "the kiosk unit is left disabled" disabled \
                "$(systemctl is-enabled lamp@tty1.service 2>/dev/null)"
            expect_line "the lock-down is left disabled" disabled \
                "$(systemctl is-enabled lamp-lockdown@tty1.service 2>/dev/null)"
        fi
        if command -v man >/dev/null; then
            if [ "$(man -w lamp 2>/dev/null)" = /usr/share/man/man1/lamp.1.gz ]; then
                pass "man finds the page"
            else
                fail "man -w lamp gives '$(man -w lamp 2>&1)'"
            fi
        fi
        if dpkg -r lamp >"$work/dpkg.log" 2>&1; then
            installed_by_test=0
            pass "dpkg -r"
        else
            fail "dpkg -r: $(cat "$work/dpkg.log")"
        fi
        if dpkg-query -W -f '${Status}' lamp 2>/dev/null | grep -q 'ok installed'; then
            fail "lamp is still installed after dpkg -r"
        fi
        for path in /usr/bin/lamp /usr/share/man/man1/lamp.1.gz /usr/share/doc/lamp \
            /usr/lib/systemd/system/lamp@.service /usr/lib/systemd/system/lamp-lockdown@.service \
            /usr/libexec/lamp; do
            if [ -e "$path" ]; then fail "$path is left after dpkg -r"; fi
        done
        [ "$installed_by_test" = 0 ] && [ ! -e /usr/bin/lamp ] && pass "package gone after dpkg -r"
    else
        fail "dpkg -i: $(cat "$work/dpkg.log")"
    fi
else
    echo "skipped: dpkg -i/-r (needs root and CI set or LAMP_TEST_DPKG=1)"
fi

if [ "$failures" != 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all install checks passed"
