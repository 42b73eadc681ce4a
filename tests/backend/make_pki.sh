#!/bin/sh
# Makes the test PKI of the mock backend in DIR with the openssl CLI:
#   ca.pem/ca.key                the backend CA (the bundle the engine trusts)
#   server.pem/server.key        the backend's server certificate (localhost, 127.0.0.1, ::1)
#   client-ca.pem/client-ca.key  the CA that issues client certificates
#   client.pem/client.key        a client identity (RSA, as the engine's keychain holds)
#   other-ca.pem, other-server.pem/.key  a second CA and a server certificate from it,
#                                for "not from the backend bundle" checks
# With GATEWAY_NAME (make_pki.sh DIR GATEWAY_NAME [BACKEND_ADDRESS]) also the
# identities of an openvpn gateway of the end-to-end tests:
#   gateway.pem/.key             common name GATEWAY_NAME, from the backend CA
#   gateway-other-ca.pem/.key    the same name from the unrelated CA
#   gateway-other-name.pem/.key  "other-GATEWAY_NAME", from the backend CA
# and BACKEND_ADDRESS (an IP address) joins the backend certificate's names,
# for a backend served on a namespace's address.
# With CA_CERT and CA_KEY in the environment (a PEM certificate and its key)
# that CA is the backend CA instead of a new one: the desktop client's tests
# serve from the CA the build pins.
# Everything is made fresh at test time; nothing here is ever committed.
set -eu
dir=${1:?usage: make_pki.sh DIR [GATEWAY_NAME [BACKEND_ADDRESS]]}
gateway=${2:-}
backend_address=${3:-}
mkdir -p "$dir"
cd "$dir"
days=30
ext="$dir/server.ext"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' "${backend_address:+,IP:$backend_address}" > "$ext"
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n' > client.ext

mkca() { # name cn
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.pem" \
    -days $days -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
mkleaf() { # name ca cn extfile keyspec...
  name=$1; ca=$2; cn=$3; extfile=$4; shift 4
  openssl req -new -newkey "$@" -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -days $days \
    -extfile "$extfile" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr"
}
if [ -n "${CA_CERT:-}" ] && [ -n "${CA_KEY:-}" ]; then
  cp "$CA_CERT" ca.pem
  cp "$CA_KEY" ca.key
else
  mkca ca "Mock Backend CA"
fi
mkca client-ca "Mock Client CA"
mkca other-ca "Unrelated CA"
mkleaf server ca localhost "$ext" ec -pkeyopt ec_paramgen_curve:P-256
mkleaf other-server other-ca localhost "$ext" ec -pkeyopt ec_paramgen_curve:P-256
mkleaf client client-ca mock-client client.ext rsa:2048
if [ -n "$gateway" ]; then
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$gateway" > gateway.ext
  printf 'subjectAltName=DNS:other-%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$gateway" > gateway-other-name.ext
  mkleaf gateway ca "$gateway" gateway.ext ec -pkeyopt ec_paramgen_curve:P-256
  mkleaf gateway-other-ca other-ca "$gateway" gateway.ext ec -pkeyopt ec_paramgen_curve:P-256
  mkleaf gateway-other-name ca "other-$gateway" gateway-other-name.ext ec -pkeyopt ec_paramgen_curve:P-256
fi
chmod 600 ./*.key
