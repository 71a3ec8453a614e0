#!/bin/sh
# Compiles every source file of the launcher and the updater for Windows with
# the MinGW cross compiler, syntax only, so that code behind Q_OS_WIN cannot
# break unseen on a Linux build. It uses the host's Qt 6 headers and the
# headers the build generated (constants.h and the forms' ui_*.h), so it runs
# after the build. The sources are listed when it runs: new files are checked
# without configuring again.
#   check-windows-syntax.sh SOURCE_DIR LAUNCHER_BUILD_DIR WORK_DIR
# Exits 77 (skipped) when the cross compiler is not installed.
set -eu
src=$1
build=$2
work=$3
cxx=x86_64-w64-mingw32-g++-posix
qt=/usr/include/x86_64-linux-gnu/qt6
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "SKIPPED: $cxx not found (Debian package g++-mingw-w64-x86-64-posix)"
    exit 77
fi
for generated in "$build/generated/constants.h" "$build/kyvlauncher_autogen/include"; do
    [ -e "$generated" ] || { echo "FAIL: $generated is missing: build first"; exit 1; }
done

# What a Windows build of these targets defines. The friend operators of
# Qt's classes are declared dllimport twice, which this compiler warns about
# in every file; that says nothing about this code.
set -- -fsyntax-only -std=c++17 -Wno-attributes \
    -DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB \
    -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" -I"$qt/QtNetwork"

rm -rf "$work"
jobs=$(nproc 2>/dev/null || echo 2)
running=0

# compile FOLDER [compiler arguments...]: every *.cpp in SOURCE_DIR/FOLDER,
# up to one per core at a time, each leaving its output in
# WORK_DIR/FOLDER/FILE.log and, when it does not compile, FILE.failed.
compile() {
    folder=$1
    shift
    mkdir -p "$work/$folder"
    for file in "$src/$folder"/*.cpp; do
        [ -e "$file" ] || continue
        out="$work/$folder/$(basename "$file")"
        { "$cxx" "$@" "$file" > "$out.log" 2>&1 || : > "$out.failed"; } &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait
            running=0
        fi
    done
}
compile launcher "$@" -I"$src/launcher" -I"$build/generated" -I"$build/kyvlauncher_autogen/include"
compile updater "$@" -I"$src/launcher"
wait

checked=0
failed=0
for log in "$work"/*/*.log; do
    [ -e "$log" ] || continue
    out=${log%.log}
    checked=$((checked + 1))
    if [ -e "$out.failed" ]; then
        failed=$((failed + 1))
        echo "FAIL: $src/${out#"$work"/} does not compile for Windows:"
        cat "$log"
    fi
done
[ "$checked" -gt 0 ] || { echo "FAIL: no source files in $src/launcher or $src/updater"; exit 1; }
echo "$((checked - failed)) of $checked source files compile for Windows"
[ "$failed" -eq 0 ]
