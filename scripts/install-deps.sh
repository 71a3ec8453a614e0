#!/bin/sh
# Installs, on Debian 12, whatever the build, the tests and the demo need and
# the machine does not have yet. Does nothing when all of it is there.
set -eu
packages="cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev python3-h2
    nginx-light openssl curl util-linux mount e2fsprogs binutils binutils-mingw-w64-x86-64
    binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix
    xvfb xauth x11-utils imagemagick procps"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
else
    sudo=
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
