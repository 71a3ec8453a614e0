#!/bin/sh
# Runs a test binary from a copy in a fresh temporary folder: the folder of the
# running executable is the launcher's application folder, so each test gets
# its own "Settings" and staging tree. The folder is removed afterwards unless
# KYV_KEEP_TEST_DIRS is set.
set -eu
binary=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/kyv-test.XXXXXX")
cleanup() {
    # A test may leave a file made immutable to provoke a failure.
    chattr -R -i "$dir" 2>/dev/null || true
    [ -n "${KYV_KEEP_TEST_DIRS:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
cp "$binary" "$dir/"
cd "$dir"
status=0
"$dir/$(basename "$binary")" "$@" || status=$?
exit $status
