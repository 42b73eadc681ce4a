#!/usr/bin/python3
"""Writes the test material of the manifest tests into a folder: a global
store with the trusted ACL entries ("store/acl"), an extra ACL folder,
signed update folders under "cases/<name>" (files and "tavelo-mac.mf"),
and CRL sequences under "crl/<name>.seq". Fresh keys on every run.

Times are relative to now: manifests are signed a day ago; CRLs of the
manifests are valid from ten days ago to ten days ahead.

usage: kora2_manifest_fixtures.py OUTPUT_FOLDER
"""

import os
import sys
import time

sys.dont_write_bytecode = True

import kora2gen as gen  # noqa: E402
import kora2manifest as mf  # noqa: E402

UPDATE_TAG = gen.tag(["update", "tavelo"])
REVOKE_TAG = gen.tag(["revoke", "updates"])
DAY = 86400


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main(folder):
    now = int(time.time())
    stamp = gen.time_stamp
    signed_at = stamp(now - DAY)

    root = gen.rsa_private_key(1024)
    publisher = gen.rsa_private_key(1024)
    other_root = gen.rsa_private_key(1024)
    revoker = gen.rsa_private_key(1024)
    stranger = gen.rsa_private_key(1024)

    write(os.path.join(folder, "store/acl/root.acl"),
          gen.acl_entry(gen.public_key(root), UPDATE_TAG, propagate=True))
    write(os.path.join(folder, "store/acl/revoker.acl"), gen.acl_entry(gen.public_key(revoker), REVOKE_TAG))
    write(os.path.join(folder, "extra/other.acl"),
          gen.acl_entry(gen.public_key(other_root), UPDATE_TAG, propagate=True))

    revocation = ["revocation", ["revoke", "updates"]]
    chain = mf.Chain(root, publisher, UPDATE_TAG)
    checked_chain = mf.Chain(root, publisher, UPDATE_TAG, revocation=revocation)
    other_chain = mf.Chain(other_root, publisher, UPDATE_TAG)

    files = {
        "TaveloUpdate.zip": os.urandom(70000),
        "TaveloUpdate.json": b'{"version": "9.1"}\n',
        "sub/c.txt": b"c\n",
        "sub/deeper/d.txt": b"d\n",
        "sub/.hidden": b"h\n",
    }
    flat = {"x.txt": b"x\n", "y.txt": b"y\n"}
    window = (stamp(now - 10 * DAY), stamp(now + 10 * DAY))

    def crl_seq(revoked_certs=(), revoked_keys=(), not_before=window[0], not_after=window[1], **kw):
        return mf.crl_sequence(mf.crl(revoked_certs, revoked_keys), revoker, REVOKE_TAG, not_before, not_after,
                               **kw)

    publisher_key = gen.public_key(publisher)
    publisher_cert = checked_chain.publisher_cert()
    entry_digest = gen.digest("sha256", b"x")
    cases = {
        "valid": dict(files=files, chain=chain),
        "flat": dict(files=flat, chain=chain),
        "extra_acl": dict(files=flat, chain=other_chain),
        "one_pair": dict(files=flat, chain=chain, only_object=True),
        "object_over_key": dict(files=flat, chain=chain, object_subject=gen.public_key(stranger)),
        "second_not_issuer": dict(files=flat, chain=chain,
                                  second=chain.publisher_cert(subject=gen.public_key(stranger))),
        "token3": dict(files=flat, chain=chain, body_bytes=mf.body([], token=b"abc")),
        "token5": dict(files=flat, chain=chain, body_bytes=mf.body([], token=b"abcde")),
        "digest31": dict(files=flat, chain=chain, body_bytes=mf.body([mf.file_entry("x.txt", entry_digest[:31])])),
        "digest33": dict(files=flat, chain=chain,
                         body_bytes=mf.body([mf.file_entry("x.txt", entry_digest + b"!")])),
        "name_dotdot": dict(files=flat, chain=chain, body_bytes=mf.body([mf.file_entry("..", entry_digest)])),
        "name_dot": dict(files=flat, chain=chain, body_bytes=mf.body([mf.dir_entry(".", [])])),
        "name_empty": dict(files=flat, chain=chain, body_bytes=mf.body([mf.file_entry("", entry_digest)])),
        "name_slash": dict(files=flat, chain=chain,
                           body_bytes=mf.body([mf.file_entry("../x.txt", entry_digest)])),
        "name_nul": dict(files=flat, chain=chain, body_bytes=mf.body([mf.file_entry("x\0y", entry_digest)])),
        "future": dict(files=flat, chain=chain, time_of_signing=stamp(now + DAY)),
        "crl_valid": dict(files=flat, chain=checked_chain, crls=[crl_seq()]),
        "crl_expired": dict(files=flat, chain=checked_chain,
                            crls=[crl_seq(not_before=stamp(now - 30 * DAY), not_after=stamp(now - 2 * DAY))]),
        "crl_unbounded": dict(files=flat, chain=checked_chain, crls=[crl_seq(not_before=None)]),
        "key_revoked": dict(files=flat, chain=checked_chain,
                            crls=[crl_seq(revoked_keys=[("sha256", mf.key_digest(publisher_key), stamp(now - 5 * DAY))])]),
        "cert_revoked": dict(files=flat, chain=checked_chain,
                             crls=[crl_seq(revoked_certs=[("sha256", mf.certificate_digest(publisher_cert),
                                                           stamp(now - 3 * DAY))])]),
        "cert_revoked_later": dict(files=flat, chain=checked_chain,
                                   crls=[crl_seq(revoked_certs=[("sha256", mf.certificate_digest(publisher_cert),
                                                                 stamp(now - DAY + 3600))])]),
        "crl_untrusted": dict(files=flat, chain=checked_chain,
                              crls=[crl_seq(revoked_keys=[("sha256", mf.key_digest(publisher_key),
                                                           stamp(now - 5 * DAY))], signer=stranger)]),
    }
    for name, case in cases.items():
        case = dict(case)
        files_of_case = case.pop("files")
        chain_of_case = case.pop("chain")
        signed = case.pop("time_of_signing", signed_at)
        crls = case.pop("crls", ())
        mf.write_update_folder(os.path.join(folder, "cases", name), files_of_case, chain_of_case, signed, crls,
                               **case)

    sequences = {
        "current": crl_seq(not_before=stamp(now - 2 * DAY), not_after=stamp(now + 30 * DAY)),
        "older": crl_seq(not_before=stamp(now - 5 * DAY), not_after=stamp(now + 10 * DAY)),
        "not_yet": crl_seq(not_before=stamp(now + 5 * DAY), not_after=stamp(now + 60 * DAY)),
        "no_before": crl_seq(not_before=None, not_after=stamp(now + 90 * DAY)),
        "bad_signer": crl_seq(not_before=stamp(now - 2 * DAY), not_after=stamp(now + 90 * DAY), signer=stranger),
        "slash_tag": mf.crl_sequence(mf.crl(), revoker, gen.tag(["revoke", "a/b"]), window[0], window[1]),
        "key_listed": crl_seq(revoked_keys=[("sha256", mf.key_digest(publisher_key), stamp(now - 5 * DAY)),
                                            ("sha1", gen.digest("sha1", b"other"), stamp(now - 5 * DAY))]),
    }
    for name, data in sequences.items():
        write(os.path.join(folder, "crl", name + ".seq"), data)
    write(os.path.join(folder, "crl", "slash.acl"),
          gen.acl_entry(gen.public_key(revoker), gen.tag(["revoke", "a/b"])))
    write(os.path.join(folder, "keys", "publisher.pub"), publisher_key)
    write(os.path.join(folder, "keys", "publisher.cert"), publisher_cert)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1])
