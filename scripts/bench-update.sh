#!/bin/sh
# Update-chain benchmark: 8 files of 64 MiB and 400 files of 8 KiB served by a
# local nginx go through the whole chain (lists, MD5 checks, downloads into the
# staging tree, each checked against its MD5, copies into two clients), cold
# and then warm; in the same run curl fetches them in one process and md5sum
# checks what it fetched (cold), md5sum reads the staged tree (warm) and cp
# copies into two clients. Prints the wall-time ratios and the chain's peak resident
# memory above idle.
#   bench-update.sh [BUILD_DIR]      default: <repo>/build-bench-update (a release build)
#   KYV_BENCH_PORT                   nginx port of a new build folder, default 18592
#                                    (the launcher's server addresses are built in)
#   KYV_BENCH_WORK                   where the launcher, its staging tree and the
#                                    clients go; default /dev/shm (a RAM disk, so
#                                    that the disk's write-back does not blur the
#                                    ratios), else the build folder
#   KYV_BENCH_ROUNDS                 rounds whose median is printed, default 3
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench-update}
port=${KYV_BENCH_PORT:-18592}

if [ ! -f "$build/build.ninja" ]; then
    "$repo/scripts/configure-test-build.sh" "$build" "$port" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target kyv_bench_update kyv_test_pki >/dev/null

data=$build/bench-update-data
served=$data/served
live=$served/wow-client-patch/live
if [ ! -f "$served/patch.ini" ]; then
    echo "Creating the patch set (once)"
    rm -rf "$served"
    mkdir -p "$live/big" "$live/small"
    for i in 1 2 3 4 5 6 7 8; do head -c 64M /dev/urandom > "$live/big/big$i.bin"; done
    i=1
    while [ $i -le 400 ]; do head -c 8K /dev/urandom > "$live/small/small$i.bin"; i=$((i + 1)); done
    {
        echo "numberOfFiles=410"
        echo "file1=big"; echo "file1-dirOnly=true"; echo "file1-pathOffset="
        echo "file2=small"; echo "file2-dirOnly=true"; echo "file2-pathOffset="
        n=3
        for folder in big small; do
            for path in "$live/$folder"/*; do
                echo "file$n=$(basename "$path")"
                echo "file$n-pathOffset=$folder"
                echo "file$n-urlOffset=$folder"
                echo "file$n-hash=$(md5sum < "$path" | cut -d' ' -f1)"
                n=$((n + 1))
            done
        done
    } > "$served/patch.ini.part"
    mv "$served/patch.ini.part" "$served/patch.ini"
    # No programs: the chain, which has neither beside it, fetches both
    # (a few bytes) and keeps neither.
    echo "updater" > "$served/Kyv-Launcher-Updater.exe"
    echo "launcher" > "$served/Kyv-Launcher.exe"
    touch -d 1999-06-01 "$served/Kyv-Launcher-Updater.exe" "$served/Kyv-Launcher.exe"
fi
cat "$live"/big/* "$live"/small/* > /dev/null # every reader starts from the page cache

if [ -n "${KYV_BENCH_WORK:-}" ]; then
    work=$KYV_BENCH_WORK
elif [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 4194304 ]; then
    work=/dev/shm/kyv-bench-update
else
    work=$data/work
fi
app=$work/app
tools=$work/tools
rm -rf "$app" "$tools"
mkdir -p "$app"
trap 'rm -rf "$app" "$tools"' EXIT
cp "$build/bin/kyv_bench_update" "$app/"
echo "working in $work"
# The chain's log lines go to a file, as the launcher's would go to its console.
"$app/kyv_bench_update" "$served" "$tools" "${KYV_BENCH_ROUNDS:-3}" 2> "$data/chain.log"

for place in "$app/ClientDataStorage/live" "$app/clients/one" "$app/clients/two"; do
    if ! diff -r "$live" "$place" > /dev/null; then
        echo "$place DIFFERS from the served files" >&2
        exit 1
    fi
done
echo "staged tree and both clients identical to the served files"
