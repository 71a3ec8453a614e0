#!/bin/sh
# Download benchmark: a 1 GiB file served by a local nginx (TLS 1.2, HTTP/2
# offered) is fetched with curl and through the launcher's downloadFile, in
# several rounds; prints both wall times, their ratio and the downloader's
# peak resident memory above idle for each round, and the median ratio.
#   bench-download.sh [BUILD_DIR]      default: <repo>/build-bench (a release build)
#   KYV_BENCH_PORT                     nginx port, default 18591
#   KYV_BENCH_ROUNDS                   rounds, default 5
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

# The machine's other work moves single figures a lot: report each round and
# the median ratio.
rounds=${KYV_BENCH_ROUNDS:-5}
ratios=""
for round in $(seq "$rounds"); do
    echo "round $round of $rounds"
    out=$("$build/bin/kyv_bench_download" "$data/served" big.bin "$data/work" "$port" 2>/dev/null)
    printf '%s\n' "$out" | sed 's/^/  /'
    if ! cmp -s "$big" "$data/work/big.bin"; then
        echo "downloaded file DIFFERS from the served one" >&2
        exit 1
    fi
    rm -f "$data/work/big.bin"
    ratios="$ratios $(printf '%s\n' "$out" | sed -n 's/^wall time ratio[^:]*: \([0-9.]*\).*/\1/p')"
done
echo "downloaded file identical to the served one in every round"
printf '%s\n' $ratios | sort -n | awk '{ r[NR] = $1 } END {
    m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "median wall time ratio downloadFile/curl over %d rounds: %.2f (goal <= 1.2)\n", NR, m }'
