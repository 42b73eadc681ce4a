#!/bin/sh
# openvpn's --up hook for the harness's plain openvpn client: writes the DNS
# servers the gateway pushed ("dhcp-option DNS <address>") into
# /etc/resolv.conf, which in the client namespace is the test's own file
# bound over the system's; written in place, so the binding stays.
set -uf
servers=""
i=1
while :; do
    eval "option=\${foreign_option_$i:-}"
    [ -n "$option" ] || break
    set -- $option
    if [ "$#" -eq 3 ] && [ "$1" = dhcp-option ] && [ "$2" = DNS ]; then
        servers="$servers $3"
    fi
    i=$((i + 1))
done
[ -n "$servers" ] || exit 1
for server in $servers; do
    printf 'nameserver %s\n' "$server"
done > /etc/resolv.conf
