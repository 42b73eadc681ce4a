#!/bin/sh
# A test PKI for the TLS tests, made with the openssl CLI into the folder
# given: a root CA and, signed by it, a server certificate for localhost,
# 127.0.0.1 and ::1 (server.pem), one that expired years ago (expired.pem)
# and one for another name (wrongname.pem); a self-signed certificate for
# localhost (selfsigned.pem); a second CA (other-ca.pem) and a certificate
# it signed (unknown.pem). All certificates share one key (server.key).
# Also: ca.der (the root in DER), bundle.pem (the other CA, then the root).
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
key other-ca.key
key server.key

openssl req -x509 -new -key ca.key -subj "/CN=Test Root CA" -days 30 -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl req -x509 -new -key other-ca.key -subj "/CN=Other Test CA" -days 30 -out other-ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl x509 -in ca.pem -outform DER -out ca.der
cat other-ca.pem ca.pem > bundle.pem

# `openssl ca` is the one CLI path that sets arbitrary validity dates.
mkdir -p ca.db
: > ca.db/index.txt
echo 1000 > ca.db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca.db/index.txt
serial = ca.db/serial
new_certs_dir = ca.db
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
CNF

sign() { # name, CA, SAN, then extra `openssl ca` options
  name=$1 ca=$2 san=$3
  shift 3
  openssl req -new -key server.key -subj "/CN=$name" -addext "subjectAltName=$san" -out "$name.csr"
  openssl ca -batch -config ca.cnf -cert "$ca.pem" -keyfile "$ca.key" -in "$name.csr" -out "$name.pem" \
    -notext "$@" 2>/dev/null
}
sign server ca "DNS:localhost,IP:127.0.0.1,IP:::1" -days 30
sign expired ca "DNS:localhost,IP:127.0.0.1,IP:::1" -startdate 20200101000000Z -enddate 20210101000000Z
sign wrongname ca "DNS:wrong.example" -days 30
sign unknown other-ca "DNS:localhost,IP:127.0.0.1,IP:::1" -days 30
openssl req -x509 -new -key server.key -subj "/CN=localhost" -days 30 -out selfsigned.pem \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
