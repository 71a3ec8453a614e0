#!/bin/sh
# Notice benchmark: the slowest notices that the launcher still shows (tables,
# lists, blocks and inline elements nested as deep as it lets them, 1 MiB of
# plain paragraphs, the longest words and paragraphs, a style sheet), each as
# large as the limits and 1 MiB let it be, are shown in the launcher's notice
# view; prints each one's show time, wall and processor, against the goal of
# half a second.
#   bench-notice.sh [BUILD_DIR]      default: <repo>/build-bench-notice (a release build)
#   KYV_BENCH_ROUNDS                 rounds, the slowest is printed; default 3
#   QT_QPA_PLATFORM                  default offscreen
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench-notice}

if [ ! -f "$build/build.ninja" ]; then
    "$repo/scripts/configure-test-build.sh" "$build" 18593 -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target kyv_bench_notice >/dev/null

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    "$build/bin/kyv_bench_notice" "${KYV_BENCH_ROUNDS:-3}" 2>/dev/null
