#!/usr/bin/python3
"""Writes the test material of the manifest library's tests into a folder:
keys, signed certificates with good and bad signatures, threshold subjects
and ACL entries, each a canonical S-expression in a file of its own. Fresh
keys on every run: nothing secret is kept in the repository.

usage: kora2_fixtures.py OUTPUT_FOLDER
"""

import os
import sys

# Run from the source tree by the tests: leave no byte-code behind in it.
sys.dont_write_bytecode = True

import kora2_delegation  # noqa: E402
import kora2gen as gen  # noqa: E402


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main(folder):
    issuer = gen.rsa_private_key(1024)
    other = gen.rsa_private_key(1024)
    subject = gen.rsa_private_key(1024)
    third = gen.rsa_private_key(1024)
    dsa_issuer = gen.dsa_private_key(1024)

    issuer_pub = gen.public_key(issuer)
    other_pub = gen.public_key(other)
    subject_pub = gen.public_key(subject)
    third_pub = gen.public_key(third)
    dsa_pub = gen.public_key(dsa_issuer)
    for name, key in (("issuer", issuer_pub), ("other", other_pub), ("subject", subject_pub), ("third", third_pub),
                      ("dsa", dsa_pub)):
        write(folder, name + ".pub", key)

    tag = gen.tag(["ftp", "host"], ["*", "set", "a", "b"])
    not_before = gen.time_stamp(1700000000)
    not_after = gen.time_stamp(2000000000)
    cert = gen.certificate(issuer_pub, subject_pub, tag, propagate=True, not_before=not_before,
                           not_after=not_after, comment="publisher key")
    write(folder, "rsa.cert", cert)
    dsa_cert = gen.certificate(dsa_pub, subject_pub, gen.tag(["*"]), not_after=not_after)
    write(folder, "dsa.cert", dsa_cert)
    minimal_cert = gen.certificate(issuer_pub, gen.hash_object("sha256", gen.digest("sha256", subject_pub)),
                                   version=False)
    write(folder, "minimal.cert", minimal_cert)
    changed = gen.certificate(issuer_pub, subject_pub, tag, propagate=True, not_before=not_before,
                              not_after=not_after, comment="publisher kez")
    write(folder, "changed.cert", changed)

    signatures = {
        "pss_sha256": gen.signature(cert, issuer, "rsa-pss", "sha256"),
        "pss_sha1": gen.signature(cert, issuer, "rsa-pss", "sha1"),
        "pkcs15_sha256": gen.signature(cert, issuer, "rsa-1.5", "sha256"),
        "pkcs15_sha1": gen.signature(cert, issuer, "rsa-1.5", "sha1"),
        "minimal": gen.signature(minimal_cert, issuer, "rsa-pss", "sha256"),
        "dsa": gen.signature(dsa_cert, dsa_issuer, "dsa-sha1"),
        "other_signer": gen.signature(cert, other, "rsa-pss", "sha256"),
        "other_key_as_issuer": gen.signature(cert, other, "rsa-pss", "sha256", signer=issuer_pub),
        "upper_pss": gen.signature(cert, issuer, "rsa-pss", "sha256", scheme_atom="RSA-PSS"),
        "rmd160": gen.signature(cert, issuer, "rsa-pss", "sha256", hash_atom="rmd160",
                                digest_bytes=gen.digest("rmd160", cert)),
        "sha1_32": gen.signature(cert, issuer, "rsa-pss", "sha1", digest_bytes=gen.digest("sha256", cert)),
        "wrong_digest": gen.signature(cert, issuer, "rsa-pss", "sha256", digest_bytes=gen.digest("sha256", changed)),
        "dsa_as_rsa": gen.signature(dsa_cert, dsa_issuer, "dsa-sha1", scheme_atom="rsa-pss"),
    }
    for name, data in signatures.items():
        write(folder, name + ".sig", data)
    bad_value = bytearray(signatures["pss_sha256"])
    bad_value[-5] ^= 0x01
    write(folder, "bad_value.sig", bytes(bad_value))

    write(folder, "k2of3.subj", gen.threshold_subject(2, 3, [issuer_pub, other_pub, third_pub]))
    write(folder, "k2of3_short.subj", gen.threshold_subject(2, 3, [issuer_pub, other_pub]))
    write(folder, "k0of3.subj", gen.threshold_subject(0, 3, [issuer_pub, other_pub, third_pub]))
    write(folder, "k3of2.subj", gen.threshold_subject(3, 2, [issuer_pub, other_pub]))

    # Keys beyond the size bound: the numbers are never used for arithmetic.
    write(folder, "rsa_16385.pub", gen.rsa_public_key(65537, (1 << 16384) + 1))
    write(folder, "rsa_16384.pub", gen.rsa_public_key(65537, (1 << 16383) + 1))
    write(folder, "rsa_long_e.pub", gen.rsa_public_key((1 << 1100) + 1, (1 << 1023) + 1))
    params = gen.public_key_numbers(dsa_issuer).parameter_numbers
    write(folder, "dsa_16385.pub", gen.dsa_public_key((1 << 16384) + 1, params.g, params.q, 5))
    write(folder, "dsa_long_q.pub", gen.dsa_public_key(params.p, params.g, (1 << 200) + 1, 5))

    entries = {
        "full": gen.acl_entry(issuer_pub, gen.tag(["*"]), propagate=True, not_before=not_before,
                              not_after=not_after, generation=3, comment="update publisher"),
        "minimal": gen.acl_entry(issuer_pub, gen.tag(["ftp", "host"]), version=False),
        "hash": gen.acl_entry(gen.hash_object("sha256", gen.digest("sha256", issuer_pub)), gen.tag(["*"]),
                              propagate=True),
        "threshold": gen.acl_entry(gen.threshold_subject(2, 3, [issuer_pub, other_pub, third_pub]),
                                   gen.tag(["*"]), not_after=not_after),
        "dsa": gen.acl_entry(dsa_pub, gen.tag(["*"]), comment="second publisher"),
    }
    for name, data in entries.items():
        write(folder, name + ".acl", data)
    write(folder, "one_entry.aclset", gen.acl(entries["hash"], entries["full"]))

    kora2_delegation.write_scenarios(folder, write)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1])
