#!/bin/sh
# Notice benchmark: notices through the launcher's own decision and, when it
# shows them, through its notice view (offscreen), timed from the decision
# until the view is laid out and shown. First the worst shapes that the
# limits still let through (tables, lists, paragraphs, headings, lines, long
# words, writing systems, changing looks), each as large as the limits and
# 1 MiB let it be; then generated notices, random mixtures of the rich text
# Qt knows (tags, attributes of small and absurd values, style rules,
# entities, unclosed and stray tags, deep nesting, pictures). Prints each
# shape's time, the slowest generated notice shown, every notice over the
# budget (a second, or a quarter more than 1 MiB of short paragraphs on a
# busy machine) and the peak memory.
#   bench-notice.sh [BUILD_DIR]      default: <repo>/build-bench-notice (a release build)
#   KYV_BENCH_ROUNDS                 rounds per shape, the slowest is printed; default 3
#   KYV_BENCH_NOTICES                generated notices; default 3000
#   KYV_BENCH_SEED                   seed of the generated notices; default 1
#   KYV_BENCH_DUMP=N                 writes generated notice N-1 and its allowed form into notice-<N-1>.html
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
    "$build/bin/kyv_bench_notice" "${KYV_BENCH_ROUNDS:-3}" "${KYV_BENCH_NOTICES:-3000}" "${KYV_BENCH_SEED:-1}" \
    2>/dev/null
