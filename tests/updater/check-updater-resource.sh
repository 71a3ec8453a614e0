#!/bin/sh
# Compiles the updater's resource script for a 32-bit Windows target and checks
# that it embeds the manifest as the program's own (type 24, id 1) asking for
# no elevation.
#   check-updater-resource.sh WINDRES RC_FILE WORK_DIR
# Exits 77 (skipped) when the 32-bit windres is not installed.
set -eu
windres=$1
rc=$2
work=$3

case "$windres" in
    ""|*NOTFOUND)
        echo "SKIPPED: i686-w64-mingw32-windres not found (Debian package binutils-mingw-w64-i686)"
        exit 77 ;;
esac

# windres preprocesses with the cross compiler; without one the host's C
# preprocessor does, as the script includes no Windows headers.
set --
if ! command -v i686-w64-mingw32-gcc >/dev/null 2>&1; then
    set -- --preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
fi

rm -rf "$work"
mkdir -p "$work"
cd "$(dirname "$rc")"
"$windres" "$@" -F pe-i386 -i "$(basename "$rc")" -O coff -o "$work/updater-rc.o"
"$windres" "$@" -i "$(basename "$rc")" -O res -o "$work/updater.res"

fail() {
    echo "FAIL: $*"
    exit 1
}
objdump=$(dirname "$windres")/i686-w64-mingw32-objdump
if [ -x "$objdump" ]; then
    "$objdump" -h "$work/updater-rc.o" > "$work/sections.txt"
    grep -q "file format pe-i386" "$work/sections.txt" || fail "the object is not for 32-bit Windows"
    grep -q "\.rsrc" "$work/sections.txt" || fail "the object has no resource section"
fi
"$windres" -i "$work/updater.res" -O rc > "$work/decoded.rc"
grep -Eq "^1 24( |$)" "$work/decoded.rc" || fail "no manifest resource with id 1"
[ "$(grep -c "^/\* Type:" "$work/decoded.rc")" -eq 1 ] || fail "more than the manifest resource"
grep -aq 'level="asInvoker"' "$work/updater.res" || fail "the manifest does not ask for asInvoker"
grep -aq 'uiAccess="false"' "$work/updater.res" || fail "the manifest does not set uiAccess false"
echo "updater.rc compiles for pe-i386 and embeds the asInvoker manifest"
