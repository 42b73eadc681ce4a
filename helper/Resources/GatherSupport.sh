#!/bin/sh
# Gathers what support needs to look into a problem and zips it as
# <folder>/TaveloSupportInfo.zip: the logs (the system's and the console
# user's own), the settings without their values (some are secrets), the
# interfaces, the routes and our own packet filter table. Run by the helper
# as root: <folder> is a private folder of its own, "--no-dialog" says no
# one is there to answer questions. OMVPN_ROOT is the root prefix the
# system's files live under.
set -u
folder=${1:?usage: GatherSupport.sh <folder> --no-dialog}
root=${OMVPN_ROOT:-/}
root=${root%/}
cd /tmp/ || exit 1
work=$(mktemp -d /tmp/omvpn-gather.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
info="$work/TaveloSupportInfo"
mkdir -m 0700 "$info" || exit 1

# Logs: only the regular files our programs write ("<name>.log" and the
# rotated "<name>.log.1"), each read through its own folder without following
# a link and never through one, so nothing planted in the log folder brings a
# file from elsewhere into an archive that the console user gets.
mkdir -m 0700 "$info/logs" || exit 1
if [ -d "$root/var/log/ombrix" ] && [ ! -L "$root/var/log/ombrix" ]; then
    /usr/bin/python3 - "$root/var/log/ombrix" "$info/logs" <<'PY' || echo "could not copy the logs"
import os, shutil, stat, sys
source, target = sys.argv[1], sys.argv[2]
top = os.open(source, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
for folder, _, names, folder_fd in os.fwalk(".", dir_fd=top, follow_symlinks=False):
    for name in names:
        if not (name.endswith(".log") or name.endswith(".log.1")):
            continue
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder_fd)
        except OSError:
            continue
        with os.fdopen(fd, "rb") as log:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                continue
            out = os.path.normpath(os.path.join(target, folder))
            os.makedirs(out, mode=0o700, exist_ok=True)
            with open(os.path.join(out, name), "xb") as copy:
                shutil.copyfileobj(log, copy)
PY
fi

# The console user's own logs (their window's, their analytics agent's), from
# the folder the helper names (OMVPN_USER_LOGS, with the user's ids). Root
# never opens what a user's folder names: a reader run as that user sends the
# regular files named as our logs as a tar stream, and only such files are
# taken from it, each and all of them bounded, into "user-logs".
if [ -n "${OMVPN_USER_LOGS:-}" ] && [ -n "${OMVPN_USER_ID:-}" ] && [ -n "${OMVPN_USER_GROUP:-}" ]; then
    mkdir -m 0700 "$info/user-logs" || exit 1
    /usr/bin/setpriv --reuid="$OMVPN_USER_ID" --regid="$OMVPN_USER_GROUP" --clear-groups --no-new-privs \
        /usr/bin/python3 - "$OMVPN_USER_LOGS" <<'PY' | /usr/bin/python3 -c '
import os, sys, tarfile
target, limit, most = sys.argv[1], 16 * 1024 * 1024, 32
taken = 0
with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as stream:
    for entry in stream:
        name = entry.name
        if taken >= most or not entry.isreg() or entry.size > limit or "/" in name or name.startswith("."):
            continue
        if not (name.endswith(".log") or name.endswith(".log.1")):
            continue
        data = stream.extractfile(entry).read(limit)
        try:
            with open(os.path.join(target, name), "xb") as copy:
                copy.write(data)
        except FileExistsError:
            continue
        taken += 1
' "$info/user-logs" || echo "could not copy the user's logs"
import io, os, stat, sys, tarfile
limit = 16 * 1024 * 1024
try:
    top = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
except OSError:
    sys.exit(0)
with tarfile.open(fileobj=sys.stdout.buffer, mode="w|") as out:
    for name in sorted(os.listdir(top)):
        if not (name.endswith(".log") or name.endswith(".log.1")):
            continue
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=top)
        except OSError:
            continue
        with os.fdopen(fd, "rb") as log:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                continue
            data = log.read(limit)
        entry = tarfile.TarInfo(name)
        entry.size = len(data)
        entry.mode = 0o600
        out.addfile(entry, io.BytesIO(data))
PY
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

# -y: a link is stored as a link, never as the file it points at.
(cd "$work" && zip -q -r -y "$folder/TaveloSupportInfo.zip" TaveloSupportInfo) || exit 1
echo "gathered into $folder/TaveloSupportInfo.zip"
