#!/bin/sh
# openvpn's route-up hook: publishes the running tunnel for the helper as
# the record "OmVpn.state" beside the rundown file ($1): the tunnel device,
# openvpn's pid (this script's parent), the primary service (the link of
# the default route outside the tunnel) and the tunnel's DNS servers from
# the "dhcp-option DNS" options the server pushed. Values that are not an
# interface name or an address are left out; the helper checks them again.
# A second argument ('DISABLE_SLEEP') is accepted and needs nothing here.
set -uf
umask 077

rundown=${1:?rundown file expected}
record="$(dirname -- "$rundown")/OmVpn.state"

is_ifname() {
    case "$1" in
        ''|.|..|*[!A-Za-z0-9._@+-]*) return 1 ;;
    esac
    [ "${#1}" -le 15 ]
}
is_address() {
    case "$1" in
        ''|*[!0-9A-Fa-f:.]*) return 1 ;;
    esac
    return 0
}

device=${dev:-}
is_ifname "$device" || device=""

servers=""
i=1
while :; do
    eval "option=\${foreign_option_$i:-}"
    [ -n "$option" ] || break
    set -- $option
    if [ "$#" -eq 3 ] && [ "$1" = "dhcp-option" ] && [ "$2" = "DNS" ] && is_address "$3"; then
        servers="${servers:+$servers }$3"
    fi
    i=$((i + 1))
done

service=""
for word in $(/usr/sbin/ip -4 route show default 2>/dev/null); do
    if [ "${take:-}" = 1 ]; then
        if [ "$word" != "$device" ] && is_ifname "$word"; then
            service=$word
            break
        fi
        take=0
    fi
    [ "$word" = dev ] && take=1
done

tmp="$record.$$"
{
    printf 'TunnelDevice=%s\n' "$device"
    printf 'PID=%s\n' "$PPID"
    printf 'Service=%s\n' "$service"
    printf 'ServerAddresses=%s\n' "$servers"
} > "$tmp" && mv -f -- "$tmp" "$record"
