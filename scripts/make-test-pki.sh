#!/bin/sh
# Creates the tests' certificates in OUT_DIR:
#   ca.pem                      the test CA that the tests trust
#   server.pem, server.key      localhost, 127.0.0.1 and ::1, signed by the test CA
#   untrusted.pem, untrusted.key  the same names, signed by a CA nobody trusts
#   trust/                      ca.pem with its openssl rehash link, to stand in
#                               for /etc/ssl/certs in a private mount namespace
# Everything is made in a scratch folder and moved into place at the end, so a
# half-written set is never seen.
#   make-test-pki.sh OUT_DIR
set -eu
out=$1
parent=$(dirname "$out")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.test-pki.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

days=3650
ossl() { openssl "$@" 2>/dev/null; }

make_ca() { # name subject
    ossl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days $days \
        -keyout "$1.key" -out "$1.pem" -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}

cat > server.ext <<'EXT'
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
EXT

make_server() { # name ca serial
    ossl req -new -newkey rsa:2048 -nodes -sha256 \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=localhost"
    ossl x509 -req -sha256 -days $days -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" \
        -set_serial "$3" -extfile server.ext -out "$1.pem"
}

make_ca ca "/O=Kyv Tests/CN=Kyv Test CA"
make_ca stranger-ca "/O=Somebody Else/CN=Unknown CA"
make_server server ca 1001
make_server untrusted stranger-ca 2001

mkdir trust
cp ca.pem trust/ca.pem
openssl rehash trust

rm -f ./*.csr server.ext stranger-ca.key ca.key
rm -rf "$out"
mkdir "$out"
mv ca.pem stranger-ca.pem server.pem server.key untrusted.pem untrusted.key trust "$out/"
