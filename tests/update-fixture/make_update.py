#!/usr/bin/python3
"""Makes a whole application update for the updater's tests: one version
folder as the update server offers it, and that version as the update
transport downloads it.

  make_update.py OUT --root-key KEY.pem --case CASE [--case CASE...]
                 [--version N] [--channel NAME] [--cookie TEXT]
                 [--app-version V] [--package-ou OU] [--package-uid UID]
                 [--bulk-files N]

For each case, OUT/CASE/version/ gets
  TaveloUpdate.zip   a zip holding TaveloUpdate.pkg, an update package of the
                     helper's format signed by a test update CA
                     (OUT/pki/update-ca.pem, made with update-pki.sh), whose
                     payload states its version V as the installed
                     application's Info.plist does (CFBundleVersion)
  TaveloUpdate.json  {"version": V} (left out for the case "noinfo")
  tavelo-mac.mf      the signed manifest listing the folder, signed through
                     a publisher key certified by the root key
  bulk/NNNNN.dat     with --bulk-files, N small files of random bytes, so
                     that the update is as large as a real one in files
and OUT/CASE/header.json, OUT/CASE/archive (a LUMO2AR1 archive of the
folder, made by the transport's archive generator). The cases share one
package. Cases, by the manifest's signer:
  valid      the root is KEY.pem (whose ACL entry the tests trust)
  untrusted  a fresh root no ACL entry names
  expired    the publisher's certificate ended yesterday; the manifest was
             signed (backdated) while it was still valid
  future     the time of signing lies a day ahead
  noinfo     valid, without TaveloUpdate.json
Prints {CASE: {"files": {name: sha256 hex}, "archive_size": n}, ...} as JSON
("files": the files at the top of the folder; the bulk files are left out).

Paths of the project's own generators come from the environment:
KORA2_DIR (tests/kora2), UPDATE_PKI (update-pki.sh), MAKE_ARCHIVE.
"""
import argparse
import hashlib
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.environ["KORA2_DIR"])

import kora2gen as gen  # noqa: E402
import kora2manifest as mf  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402

DAY = 86400
PACKAGE_NAME = "TaveloUpdate.zip"
INFO_NAME = "TaveloUpdate.json"
BULK_FOLDER = "bulk"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_package(out, path, ou, uid, version):
    """TaveloUpdate.zip with TaveloUpdate.pkg signed by a fresh update CA."""
    pki = os.path.join(out, "pki")
    os.makedirs(pki, exist_ok=True)
    script = os.environ["UPDATE_PKI"]
    subprocess.run(["/bin/sh", script, "ca", pki, "update-ca", ou], check=True)
    subprocess.run(["/bin/sh", script, "issue", pki, "update-signer", "update-ca", ou, "leaf", uid], check=True)
    with tempfile.TemporaryDirectory() as work:
        payload = os.path.join(work, "payload")
        os.makedirs(os.path.join(payload, "Tavelo.app/Contents/MacOS"))
        with open(os.path.join(payload, "Tavelo.app/Contents/MacOS/Tavelo"), "wb") as f:
            f.write(b"#!/bin/sh\necho updated\n" + os.urandom(2048))
        # The version the helper holds the package to.
        contents = os.path.join(payload, "opt/ombrix/Tavelo.app/Contents")
        os.makedirs(contents)
        with open(os.path.join(contents, "Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleVersion": version, "CFBundleShortVersionString": version}, f)
        package = os.path.join(work, "TaveloUpdate.pkg")
        subprocess.run(["/bin/sh", script, "package", package, payload, os.path.join(pki, "update-signer.pem"),
                        os.path.join(pki, "update-signer.key")], check=True)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(package, "TaveloUpdate.pkg")


def chain_for(case, root_key):
    now = int(time.time())
    stamp = gen.time_stamp
    tag = gen.tag(*"omc services publisher software tavelo".split())
    root = gen.rsa_private_key(1024) if case == "untrusted" else root_key
    chain = mf.Chain(root, gen.rsa_private_key(1024), tag)
    if case == "expired":
        window = (stamp(now - 10 * DAY), stamp(now - DAY))
        signed_at = stamp(now - 2 * DAY)
    else:
        window = (stamp(now - 10 * DAY), stamp(now + 10 * DAY))
        signed_at = stamp(now + DAY if case == "future" else now - 3600)
    return chain, signed_at, window


def make_case(out, case, args, package, root_key):
    """The case's version folder, header and archive; its summary."""
    folder = os.path.join(out, "version")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(package, os.path.join(folder, PACKAGE_NAME))
    if case != "noinfo":
        with open(os.path.join(folder, INFO_NAME), "w", encoding="utf-8") as f:
            json.dump({"version": args.app_version}, f)
    bulk = {os.path.join(BULK_FOLDER, "%05d.dat" % i): os.urandom(256) for i in range(args.bulk_files)}
    chain, signed_at, window = chain_for(case, root_key)
    mf.write_update_folder(folder, bulk, chain, signed_at, window=window)

    names = sorted(name for name in os.listdir(folder) if name != BULK_FOLDER)
    files = [{"name": name} for name in names]
    entries = [{"encoding": "BZIP2" if name == INFO_NAME else "PLAIN", "file": name} for name in names]
    for relative in sorted(bulk):
        files.append({"name": os.path.basename(relative), "path": [BULK_FOLDER]})
        entries.append({"encoding": "PLAIN", "file": relative})
    plan = {"type": args.channel, "version": args.version, "cookie": args.cookie, "root": folder,
            "files": files, "entries": entries}
    plan_path = os.path.join(out, "plan.json")
    with open(plan_path, "w", encoding="utf-8") as f:
        json.dump(plan, f)
    subprocess.run(["/usr/bin/python3", os.environ["MAKE_ARCHIVE"], plan_path, os.path.join(out, "header.json"),
                    os.path.join(out, "archive")], check=True, stdout=subprocess.DEVNULL)
    return {"files": {name: sha256(os.path.join(folder, name)) for name in names},
            "archive_size": os.path.getsize(os.path.join(out, "archive"))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--root-key", required=True)
    parser.add_argument("--case", required=True, action="append",
                        choices=["valid", "untrusted", "expired", "future", "noinfo"])
    parser.add_argument("--version", type=int, default=1)
    parser.add_argument("--channel", default="stable")
    parser.add_argument("--cookie", default="ck1")
    parser.add_argument("--app-version", default="7.2.1")
    parser.add_argument("--package-ou", default="Ombrix Update Authority")
    parser.add_argument("--package-uid", default="TESTUPDATEID")
    parser.add_argument("--bulk-files", type=int, default=0)
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    package = os.path.join(args.out, PACKAGE_NAME)
    make_package(args.out, package, args.package_ou, args.package_uid, args.app_version)
    with open(args.root_key, "rb") as f:
        root_key = serialization.load_pem_private_key(f.read(), password=None)
    summary = {case: make_case(os.path.join(args.out, case), case, args, package, root_key) for case in args.case}
    print(json.dumps(summary))


if __name__ == "__main__":
    sys.exit(main())
