#!/bin/sh
# Makes a throw-away PKI for the openvpn tests in folder $1: a CA, a server
# certificate and a client certificate whose key is encrypted with the pass
# phrase $2. EC keys keep it fast; nothing here is ever committed.
set -eu
dir=$1
pass=$2
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
  -days 2 -subj /CN=test-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign \
  2>/dev/null
for who in server client; do
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$who.key" -out "$who.csr" \
    -subj "/CN=$who" 2>/dev/null
  usage=clientAuth
  [ "$who" = server ] && usage=serverAuth
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=%s\n' "$usage" > "$who.ext"
  openssl x509 -req -in "$who.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -out "$who.crt" -days 2 \
    -extfile "$who.ext" 2>/dev/null
done
openssl pkey -in client.key -aes256 -passout "pass:$pass" -out client-encrypted.key
