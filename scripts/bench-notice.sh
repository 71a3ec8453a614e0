#!/bin/sh
# Notice benchmark: notices through the launcher's notice layout process,
# as the launcher runs it (offscreen), timed from its start to its verdict
# (laid out within the budget, or ended), and the launcher's own view of
# each notice that it laid out. First the worst shapes, each as large as
# 1 MiB lets it be: those that froze, crashed or bloated a start in the past
# and the costliest plain ones; then generated notices, random mixtures of
# the rich text Qt knows (tags, attributes of small and absurd values, style
# rules, entities, unclosed and stray tags, deep nesting, pictures), a few
# layout processes at a time. Prints each shape's verdict, every verdict
# later than a layout process may run, the slowest view of a notice laid out
# and the peak memory of the benchmark and of the largest layout process.
#   bench-notice.sh [BUILD_DIR]      default: <repo>/build-bench-notice (a release build)
#   KYV_BENCH_ROUNDS                 rounds per shape, the slowest is printed; default 3
#   KYV_BENCH_NOTICES                generated notices; default 1000
#   KYV_BENCH_SEED                   seed of the generated notices; default 1
#   KYV_BENCH_DUMP=N                 writes generated notice N-1 into notice-<N-1>.html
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
    "$build/bin/kyv_bench_notice" "${KYV_BENCH_ROUNDS:-3}" "${KYV_BENCH_NOTICES:-1000}" "${KYV_BENCH_SEED:-1}" \
    2>/dev/null
