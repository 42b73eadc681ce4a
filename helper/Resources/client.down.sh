#!/bin/sh
# openvpn's route-pre-down hook: the tunnel is going, so its record beside
# the rundown file ($1) is removed; the helper then restores DNS.
set -u
rundown=${1:?rundown file expected}
rm -f -- "$(dirname -- "$rundown")/OmVpn.state"
