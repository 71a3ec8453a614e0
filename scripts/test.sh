#!/bin/sh
# Runs every test from a fresh Debian 12 machine: installs what is missing,
# builds the launcher, the updater and the tests with test deployment values,
# runs them, then builds and runs them again with AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero on any failure.
#   KYV_SKIP_SANITIZERS=1  only the plain build
#   KYV_BUILD_ROOT=DIR     where the build folders go (default: <repo>/build)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${KYV_BUILD_ROOT:-$repo/build}
jobs=$(nproc)

"$repo/scripts/install-deps.sh"

run_suite() {
    dir=$1
    shift
    "$repo/scripts/configure-test-build.sh" "$dir" 18443 "$@"
    cmake --build "$dir" --parallel "$jobs"
    (cd "$dir" && ctest --output-on-failure --parallel "$jobs")
}

echo "== Tests"
run_suite "$root/tests"

if [ -z "${KYV_SKIP_SANITIZERS:-}" ]; then
    echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$repo/tests/lsan.supp" \
        run_suite "$root/sanitize" -DKYV_SANITIZE=ON
fi
