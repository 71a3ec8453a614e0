#!/bin/sh
# Configures a build folder with the test deployment values: every server
# address points at the tests' nginx on https://localhost:PORT/.
#   configure-test-build.sh BUILD_DIR [PORT] [extra cmake arguments...]
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
port=${2:-18443}
[ $# -ge 2 ] && shift 2 || shift 1
cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKYV_ALERT_PAGE_URL="https://localhost:$port/alert" \
    -DKYV_DOWNLOAD_BASE_URL="https://localhost:$port/" \
    -DKYV_LIB_DOWNLOAD_BASE_URL="https://localhost:$port/lib/" \
    -DKYV_ORGANISATION_DOMAIN="morvale.test" \
    -DKYV_DEFAULT_REALM_HOST="logon.morvale.test" \
    -DKYV_TRANSFER_TIMEOUT_MS=3000 \
    -DKYV_LAUNCHER_ANSWER_TIMEOUT_MS=10000 \
    -DKYV_TEST_PORT="$port" "$@" >/dev/null
