#!/bin/sh
# Test certificates and update packages, made with the openssl CLI at test
# time (nothing here is ever committed as a secret).
#
#   update-pki.sh ca <dir> <name> <OU>
#       a self-signed CA: <dir>/<name>.pem and <dir>/<name>.key
#   update-pki.sh issue <dir> <name> <issuer> <subject OU> <ca|leaf> [UID]
#       a certificate for <name> signed by <issuer> (both in <dir>)
#   update-pki.sh package <out> <payload dir> <signer pem> <signer key> [chain pem...]
#       a package of <payload dir>: the payload tar, signed detached with
#       the signer and the chain certificates carried along
set -eu
command=$1
shift
case "$command" in
ca)
    dir=$1 name=$2 ou=$3
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 \
        -subj "/O=Ombrix Test/OU=$ou/CN=$name" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/$name.key" -out "$dir/$name.pem" 2>/dev/null
    ;;
issue)
    dir=$1 name=$2 issuer=$3 ou=$4 kind=$5 uid=${6:-}
    subject="/O=Ombrix Test/OU=$ou/CN=$name"
    [ -n "$uid" ] && subject="/UID=$uid$subject"
    openssl req -new -newkey rsa:2048 -nodes -subj "$subject" \
        -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
    if [ "$kind" = ca ]; then
        printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > "$dir/$name.ext"
    else
        printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n' > "$dir/$name.ext"
    fi
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$issuer.pem" -CAkey "$dir/$issuer.key" \
        -CAcreateserial -days 30 -sha256 -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
    ;;
package)
    out=$1 payload=$2 signer=$3 key=$4
    shift 4
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    tar --create --file="$work/payload.tar" --owner=0 --group=0 -C "$payload" .
    : > "$work/chain.pem"
    for certificate in "$@"; do cat "$certificate" >> "$work/chain.pem"; done
    set -- -sign -binary -outform DER -in "$work/payload.tar" -signer "$signer" -inkey "$key" -out "$work/sig.der"
    [ -s "$work/chain.pem" ] && set -- "$@" -certfile "$work/chain.pem"
    openssl cms "$@"
    /usr/bin/python3 -c '
import struct, sys
sig = open(sys.argv[1], "rb").read()
payload = open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(b"OMVUPD01" + struct.pack(">I", len(sig)) + sig + payload)
' "$work/sig.der" "$work/payload.tar" "$out"
    ;;
*)
    echo "unknown command $command" >&2
    exit 2
    ;;
esac
