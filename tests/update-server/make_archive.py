#!/usr/bin/python3
"""Builds an update version's header and its "LUMO2AR1" archive from real
files, for the update transport's tests (standard library only, with
Debian's bzip2 and bsdiff programs for the compressed and patched entries).

  make_archive.py MANIFEST HEADER_OUT ARCHIVE_OUT

The manifest (JSON):

  {"type": "stable", "version": 2, "cookie": "ck2",
   "root": "/tmp/.../v2",                       # the version's files
   "files": [{"name": "a.bin", "path": ["sub"]}, ...],   # header order
   "entries": [{"encoding": "PLAIN", "file": "sub/a.bin"},
               {"encoding": "BZIP2", "file": "b.bin"},
               {"encoding": "BSDIFF40", "file": "c.bin", "old": "/abs/old/c.bin"}]}

The header lists every file with its size and SHA-256 (hashlib); each entry
is the 28-byte entry header (magic, big-endian stream length, encoding tag,
big-endian name length), the name (the digest, or "NEW_from_OLD" for a
patch) and the stream: the file, `bzip2 -c` of it, or the `bsdiff` patch
from "old". Prints the size of every entry as a JSON list.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

TAGS = {"PLAIN": b"PLAIN\0\0\0", "BZIP2": b"BZIP2\0\0\0", "BSDIFF40": b"BSDIFF40"}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def stream(entry, path):
    encoding = entry["encoding"]
    if encoding == "PLAIN":
        with open(path, "rb") as f:
            return f.read()
    if encoding == "BZIP2":
        return subprocess.run(["/bin/bzip2", "-c", path], check=True, stdout=subprocess.PIPE).stdout
    with tempfile.TemporaryDirectory() as folder:
        patch = os.path.join(folder, "patch")
        subprocess.run(["/usr/bin/bsdiff", entry["old"], path, patch], check=True)
        with open(patch, "rb") as f:
            return f.read()


def main():
    manifest_path, header_out, archive_out = sys.argv[1:4]
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    root = manifest["root"]
    files = []
    for item in manifest["files"]:
        relative = os.path.join(*(item.get("path", []) + [item["name"]]))
        full = os.path.join(root, relative)
        record = {"filename": item["name"], "size": os.path.getsize(full), "sha256": digest(full)}
        if item.get("path"):
            record["path"] = item["path"]
        files.append(record)
    header = {"type": manifest["type"], "version": manifest["version"], "title": "test version",
              "cookie": manifest["cookie"], "files": files}
    with open(header_out, "w", encoding="utf-8") as f:
        json.dump(header, f)

    sizes = []
    with open(archive_out, "wb") as out:
        for entry in manifest["entries"]:
            path = os.path.join(root, entry["file"])
            name = digest(path)
            if entry["encoding"] == "BSDIFF40":
                name = name + "_from_" + digest(entry["old"])
            body = stream(entry, path)
            name = name.encode("ascii")
            head = b"LUMO2AR1" + struct.pack(">q", len(body)) + TAGS[entry["encoding"]] + struct.pack(">I", len(name))
            out.write(head + name + body)
            sizes.append(len(head) + len(name) + len(body))
    print(json.dumps(sizes))


if __name__ == "__main__":
    sys.exit(main())
