#!/bin/sh
# Gathers what support needs to look into a problem and zips it as
# <folder>/TaveloSupportInfo.zip: the logs, the settings without their
# values (some are secrets), the interfaces, the routes and our own packet
# filter table. Run by the helper as root: <folder> is a private folder of
# its own, "--no-dialog" says no one is there to answer questions.
# OMVPN_ROOT is the root prefix the system's files live under.
set -u
folder=${1:?usage: GatherSupport.sh <folder> --no-dialog}
root=${OMVPN_ROOT:-/}
root=${root%/}
cd /tmp/ || exit 1
work=$(mktemp -d /tmp/omvpn-gather.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
info="$work/TaveloSupportInfo"
mkdir -m 0700 "$info" || exit 1

if [ -d "$root/var/log/ombrix" ]; then
    cp -R "$root/var/log/ombrix" "$info/logs" || echo "could not copy the logs"
fi

# Settings: each domain's keys and types, never a value.
for file in "$root"/var/lib/ombrix/preferences/*.json; do
    [ -f "$file" ] || continue
    /usr/bin/python3 - "$file" > "$info/settings-$(basename "$file" .json).txt" <<'PY' || echo "could not read $file"
import json, sys
with open(sys.argv[1]) as f:
    values = json.load(f)
for key in sorted(values):
    entry = values[key]
    kind = entry.get("type", "?") if isinstance(entry, dict) else "?"
    print(f"{key} ({kind})")
PY
done

ip -details address show > "$info/interfaces.txt" 2>&1
{ ip route show table all; ip -6 route show table all; } > "$info/routes.txt" 2>&1
nft list table inet omvpn_killswitch > "$info/packet-filter.txt" 2>&1 || echo "no packet filter table of ours" > "$info/packet-filter.txt"
date -u > "$info/gathered-at.txt"

(cd "$work" && zip -q -r "$folder/TaveloSupportInfo.zip" TaveloSupportInfo) || exit 1
echo "gathered into $folder/TaveloSupportInfo.zip"
