#!/bin/sh
# Download benchmark: a 1 GiB file served by a local nginx is fetched once
# with curl and once through the launcher's downloadFile; prints both wall
# times, their ratio and the downloader's peak resident memory above idle.
#   bench-download.sh [BUILD_DIR]      default: <repo>/build-bench (a release build)
#   KYV_BENCH_PORT                     nginx port, default 18591
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
port=${KYV_BENCH_PORT:-18591}

if [ ! -f "$build/build.ninja" ]; then
    "$repo/scripts/configure-test-build.sh" "$build" "$port" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target kyv_bench_download kyv_test_pki >/dev/null

data=$build/bench-data
mkdir -p "$data/served" "$data/work"
big=$data/served/big.bin
if [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" != 1073741824 ]; then
    echo "Creating a 1 GiB file of random bytes (once)"
    head -c 1G /dev/urandom > "$big.part"
    mv "$big.part" "$big"
fi
cat "$big" > /dev/null # both clients read it from the page cache
rm -f "$data/work/"*

"$build/bin/kyv_bench_download" "$data/served" big.bin "$data/work" "$port"
if cmp -s "$big" "$data/work/big.bin"; then
    echo "downloaded file identical to the served one"
else
    echo "downloaded file DIFFERS from the served one" >&2
    exit 1
fi
rm -f "$data/work/big.bin"
