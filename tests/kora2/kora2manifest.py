"""Writes signed update manifests, CRLs and CRL sequences, and whole signed
update folders, on top of kora2gen's keys, certificates and signatures.

The manifest's object certificate certifies the hash of the canonical
version list, type list and time-of-signing list followed by the raw body
bytes; each further certificate is signed by the signature after it.
"""

import hashlib
import os

import kora2gen as gen
from kora2gen import Raw, canonical

MANIFEST_NAME = "tavelo-mac.mf"


# --- body ---------------------------------------------------------------------


def file_entry(name, digest_bytes, extra="0"):
    """(file name extra digest)."""
    return ["file", name, extra, digest_bytes]


def dir_entry(name, entries, extra="0"):
    """(dir name extra entries...)."""
    return ["dir", name, extra] + list(entries)


def body(entries, token=b"tok4"):
    """(body (random-token T) entries...)."""
    return canonical(["body", ["random-token", token]] + list(entries))


def entries_of_folder(folder, skip=()):
    """The file and dir entries of a folder on disk, with SHA-256 digests;
    names in skip (at the top only) are left out."""
    entries = []
    for name in sorted(os.listdir(folder)):
        if name in skip:
            continue
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            entries.append(dir_entry(name, entries_of_folder(path)))
        else:
            with open(path, "rb") as data:
                entries.append(file_entry(name, hashlib.sha256(data.read()).digest()))
    return entries


# --- manifest -----------------------------------------------------------------


def signed_content(body_bytes, time_of_signing, version=("1", "0"), type_name="plain"):
    """The bytes the object certificate's hash covers."""
    return (canonical(["version"] + list(version)) + canonical(["type", type_name])
            + canonical(["time-of-signing", time_of_signing]) + body_bytes)


def manifest(body_bytes, time_of_signing, pairs, crls=(), version=("1", "0"), type_name="plain"):
    """(manifest (version ...) (type ...) (signature-block (time-of-signing T) cert sig ...)
    (crl sequence...) body); pairs are (certificate, signature) canonical bytes."""
    block = [Raw(b"(15:time-of-signing" + gen.atom(time_of_signing) + b")")]
    for cert, sig in pairs:
        block += [Raw(cert), Raw(sig)]
    return (b"(8:manifest" + canonical(["version"] + list(version)) + canonical(["type", type_name])
            + canonical(["signature-block"] + block) + canonical(["crl"] + [Raw(c) for c in crls])
            + body_bytes + b")")


class Chain:
    """A root key named by the ACL, a publisher key the root certifies, and
    the tag they grant."""

    def __init__(self, root, publisher, tag_list, revocation=None):
        self.root = root
        self.publisher = publisher
        self.tag = tag_list
        self.revocation = revocation  # (revocation ...) list for the publisher cert

    def publisher_cert(self, not_before=None, not_after=None, subject=None):
        cert = gen.certificate(gen.public_key(self.root), subject or gen.public_key(self.publisher), self.tag,
                               propagate=True, not_before=not_before, not_after=not_after)
        if self.revocation is not None:
            # The revocation list comes last, before the certificate's end.
            cert = cert[:-1] + canonical(self.revocation) + b")"
        return cert

    def object_cert(self, content, hash_name="sha256", subject=None):
        certified = subject or gen.hash_object(hash_name, gen.digest(hash_name, content))
        return gen.certificate(gen.public_key(self.publisher), certified, self.tag)

    def signed_manifest(self, body_bytes, time_of_signing, crls=(), object_subject=None, second=None,
                        pairs_after=(), only_object=False, window=(None, None)):
        content = signed_content(body_bytes, time_of_signing)
        obj = self.object_cert(content, subject=object_subject)
        pairs = [(obj, gen.signature(obj, self.publisher))]
        if not only_object:
            cert = second or self.publisher_cert(*window)
            pairs.append((cert, gen.signature(cert, self.root)))
        pairs += list(pairs_after)
        return manifest(body_bytes, time_of_signing, pairs, crls)


# --- CRLs -------------------------------------------------------------------------


def crl(revoked_certs=(), revoked_keys=()):
    """(crl (version 1) (list1 item...) (list2 item...)); items are
    (hash name, digest, time)."""
    def items(entries):
        return [["item", Raw(gen.hash_object(name, value)), when] for name, value, when in entries]
    return canonical(["crl", ["version", "1"], ["list1"] + items(revoked_certs), ["list2"] + items(revoked_keys)])


def crl_sequence(crl_bytes, authority, tag_list, not_before=None, not_after=None, hash_name="sha256",
                 signer=None):
    """(sequence crl cert signature): the authority's certificate of the CRL's
    hash under the revocation tag, signed by the authority (or signer)."""
    cert = gen.certificate(gen.public_key(authority), gen.hash_object(hash_name, gen.digest(hash_name, crl_bytes)),
                           tag_list, not_before=not_before, not_after=not_after)
    return canonical(["sequence", Raw(crl_bytes), Raw(cert), Raw(gen.signature(cert, signer or authority))])


def certificate_digest(cert_bytes, hash_name="sha256"):
    """How list1 names a certificate: the digest of the whole certificate."""
    return gen.digest(hash_name, cert_bytes)


def key_digest(public_key_bytes, hash_name="sha256"):
    """How list2 names a key: the digest of the certificate's subject."""
    return gen.digest(hash_name, public_key_bytes)


# --- update folders -----------------------------------------------------------------


def write_files(folder, files):
    """files: relative path -> bytes."""
    for relative, data in files.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def write_update_folder(folder, files, chain, time_of_signing, crls=(), body_bytes=None, **signing):
    """Writes the files and a manifest that lists all of them (or the given
    body) as MANIFEST_NAME; returns the manifest bytes."""
    os.makedirs(folder, exist_ok=True)
    write_files(folder, files)
    if body_bytes is None:
        body_bytes = body(entries_of_folder(folder, skip=(MANIFEST_NAME,)))
    data = chain.signed_manifest(body_bytes, time_of_signing, crls, **signing)
    with open(os.path.join(folder, MANIFEST_NAME), "wb") as out:
        out.write(data)
    return data
