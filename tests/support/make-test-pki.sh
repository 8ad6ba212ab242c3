#!/bin/sh
# Makes the throw-away TLS material of the tests (TestPki.h, GatewayCertificates.h) with the
# openssl command in FOLDER, which it replaces whole: the files are made in a folder beside it that
# takes its name only once everything is there, so a reader never sees half of it.
#   ca          a certificate authority
#   server      signed by the CA for DNS:localhost and IP:127.0.0.1
#   other       signed by the CA for DNS:other.example only
#   client      signed by the CA (for client authentication)
#   self        for DNS:localhost and IP:127.0.0.1, signed by itself
#   stray.key   a key that belongs to no certificate
#   gateway     the gateway simulator's pair, signed by the CA for gateway.test, *.gateway.test,
#               localhost and 127.0.0.1
#   cadir/      the CA under its hashed name
# Every key is an unencrypted PEM file. Usage: make-test-pki.sh FOLDER
set -eu
[ $# -eq 1 ] || { echo "usage: make-test-pki.sh FOLDER" >&2; exit 2; }
case $1 in /*) target=$1 ;; *) target=$PWD/$1 ;; esac
work=$(mktemp -d "$target.new-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

quiet() { "$@" >/dev/null 2>&1 || { echo "make-test-pki: failed: $*" >&2; exit 1; }; }
newkey="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"

# A key and a certificate for NAME signed by the CA, with the given subject alternative names.
signed() {
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=%s\n' "$2" > "$1.ext"
  quiet openssl req -new $newkey -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out "$1.pem" \
    -extfile "$1.ext"
}

quiet openssl req -x509 $newkey -keyout ca.key -out ca.pem -days 2 -subj /CN=ZemTestCA \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
signed server DNS:localhost,IP:127.0.0.1
signed other DNS:other.example
signed client DNS:client.example
quiet openssl req -x509 $newkey -keyout self.key -out self.pem -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out stray.key
mkdir cadir
cp ca.pem "cadir/$(openssl x509 -hash -noout -in ca.pem).0"

printf '%s\n' "subjectAltName=DNS:gateway.test,DNS:*.gateway.test,DNS:localhost,IP:127.0.0.1" \
  "basicConstraints=critical,CA:FALSE" "extendedKeyUsage=serverAuth" > gateway.ext
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout gateway.key \
  -out gateway.csr -subj /CN=gateway.test
quiet openssl x509 -req -in gateway.csr -CA ca.pem -CAkey ca.key -set_serial 7001 -days 2 -out gateway.pem \
  -extfile gateway.ext

rm -rf "$target"
mv "$work" "$target"
trap - EXIT
