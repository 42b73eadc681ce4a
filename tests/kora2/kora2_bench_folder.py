#!/usr/bin/python3
"""Writes a signed update folder for the manifest benchmark: COUNT files
of random bytes (TOTAL_MIB together) in ten subfolders, its manifest
"tavelo-mac.mf", and the global store with the trusted ACL entry.

usage: kora2_bench_folder.py OUTPUT_FOLDER COUNT TOTAL_MIB
  OUTPUT_FOLDER/store  the global store root
  OUTPUT_FOLDER/update the update folder
"""

import os
import sys
import time

sys.dont_write_bytecode = True

import kora2gen as gen  # noqa: E402
import kora2manifest as mf  # noqa: E402


def main(folder, count, total_mib):
    tag = gen.tag(["update", "tavelo"])
    root = gen.rsa_private_key(2048)
    publisher = gen.rsa_private_key(2048)
    os.makedirs(os.path.join(folder, "store", "acl"))
    with open(os.path.join(folder, "store", "acl", "root.acl"), "wb") as out:
        out.write(gen.acl_entry(gen.public_key(root), tag, propagate=True))
    size = total_mib * 1048576 // count
    files = {"sub%d/file%04d.bin" % (i % 10, i): os.urandom(size) for i in range(count)}
    mf.write_update_folder(os.path.join(folder, "update"), files, mf.Chain(root, publisher, tag),
                           gen.time_stamp(int(time.time()) - 60))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
