#!/bin/sh
# Compiles the launcher's Windows resource script with the MinGW resource
# compiler and checks what the compiled resources hold: the icon group
# IDI_ICON1 with the 256 x 256 PNG of Kyv-Logo.ico, a version resource of
# 0.0.0.0 in US English / Unicode naming only the product, and the manifest.
#   check-launcher-rc.sh LAUNCHER_SOURCE_DIR WORK_DIR
# Exits 77 (skipped) when the resource compiler is not installed.
set -eu
src=$1
work=$2
windres=x86_64-w64-mingw32-windres
if ! command -v "$windres" >/dev/null 2>&1; then
    echo "SKIPPED: $windres not found (Debian package binutils-mingw-w64-x86-64)"
    exit 77
fi

fail() {
    echo "FAIL: $*"
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
# The script needs no Windows headers, so the host's C preprocessor serves.
"$windres" --preprocessor=cpp -I "$src" -i "$src/launcher.rc" -O res -o "$work/launcher.res" ||
    fail "launcher.rc does not compile to a .res"
"$windres" --preprocessor=cpp -I "$src" -i "$src/launcher.rc" -O coff -o "$work/launcher.o" ||
    fail "launcher.rc does not compile to an object file"
"$windres" -i "$work/launcher.res" -O rc -o "$work/decompiled.rc" ||
    fail "the compiled resources cannot be read back"
rc="$work/decompiled.rc"

has() {
    grep -qF -- "$1" "$rc" || fail "the compiled resources lack: $1"
}

# The icon: group IDI_ICON1 with one 32-bit image of 256 x 256 ("\000" for
# width and height), whose bytes are the PNG inside Kyv-Logo.ico.
has '"IDI_ICON1" 14 /* RT_GROUP_ICON */'
has 'Has 1 elements'
ico="$src/ressources/Kyv-Logo.ico"
png_size=$(( $(wc -c < "$ico") - 22 ))
grep -qE "\"\\\\000\\\\000\\\\000\\\\000\", 1, 32, 0x0*$(printf '%x' "$png_size")L, 1" "$rc" ||
    fail "the icon group does not name one 256 x 256 image of $png_size bytes"
tail -c "$png_size" "$ico" > "$work/logo.png"
od -An -tx1 -v "$work/launcher.res" | tr -d ' \n' > "$work/res.hex"
od -An -tx1 -v "$work/logo.png" | tr -d ' \n' > "$work/png.hex"
grep -qF "$(cat "$work/png.hex")" "$work/res.hex" || fail "the icon image is not the PNG of Kyv-Logo.ico"

# The version resource: fixed part signature 0xFEEF04BD, structure version
# 1.0, then file and product version all zero.
grep -q "bd04effe00000100$(printf "%032d" 0)" "$work/res.hex" ||
    fail "file and product version are not 0.0.0.0"
has 'BLOCK "040904b0"'
has 'VALUE "Translation", 0x409, 1200'
has 'VALUE "ProductName", "Kyv-Launcher"'
named=$(grep -c 'VALUE "[A-Za-z]*", "[^"]' "$rc" || true)
[ "$named" -eq 1 ] || fail "strings other than ProductName are not empty"

# The manifest, as resource 1 of type 24 (RT_MANIFEST).
has '1 24 /* RT_MANIFEST */'
has 'level=""asInvoker"" uiAccess=""false""'
has 'name=""Microsoft.Windows.Common-Controls""'
has 'version=""6.0.0.0""'

# The object file carries the resources in its .rsrc section.
x86_64-w64-mingw32-objdump -h "$work/launcher.o" | grep -q '\.rsrc' ||
    fail "the object file has no .rsrc section"
echo "launcher.rc: icon, version resource and manifest as expected"
