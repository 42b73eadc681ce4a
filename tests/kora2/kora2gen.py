"""Writes the objects of signed update manifests as canonical S-expressions.

An independent second implementation for the tests of the manifest library:
canonical encoding by hand (length, colon, bytes), keys and signatures from
python3-cryptography. One function per object kind, so later object kinds
(manifests, CRLs) are added beside these.

Every function returns bytes in canonical form. Atoms are given as bytes or
str (UTF-8); lists as Python lists of atoms and lists.
"""

import datetime
import hashlib

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa, utils

# --- canonical form ----------------------------------------------------------


def atom(value):
    """A byte string: decimal length, colon, bytes."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    return str(len(value)).encode("ascii") + b":" + value


def canonical(expression):
    """A nested Python list of atoms (bytes, str) or ready canonical parts
    (Raw) in canonical form."""
    if isinstance(expression, Raw):
        return expression.data
    if isinstance(expression, (bytes, str)):
        return atom(expression)
    return b"(" + b"".join(canonical(item) for item in expression) + b")"


class Raw:
    """Bytes already in canonical form, placed into a list as they are."""

    def __init__(self, data):
        self.data = data


def unsigned_bytes(number):
    """A non-negative integer as big-endian bytes without leading zeros
    (one zero byte for 0)."""
    return number.to_bytes(max(1, (number.bit_length() + 7) // 8), "big")


# --- keys --------------------------------------------------------------------


def rsa_private_key(bits=1024, exponent=65537):
    return rsa.generate_private_key(public_exponent=exponent, key_size=bits)


def dsa_private_key(bits=1024):
    return dsa.generate_private_key(key_size=bits)


def public_key_numbers(private_key):
    return private_key.public_key().public_numbers()


def rsa_public_key(e, n):
    """(public-key (rsa (e E) (n N))) from the numbers."""
    return canonical(["public-key", ["rsa", ["e", unsigned_bytes(e)], ["n", unsigned_bytes(n)]]])


def dsa_public_key(p, g, q, y):
    """(public-key (dsa (p P) (g G) (q Q) (y Y))) from the numbers."""
    return canonical(["public-key", ["dsa", ["p", unsigned_bytes(p)], ["g", unsigned_bytes(g)],
                                     ["q", unsigned_bytes(q)], ["y", unsigned_bytes(y)]]])


def public_key(private_key):
    """The public key of an RSA or DSA private key."""
    numbers = public_key_numbers(private_key)
    if isinstance(private_key, rsa.RSAPrivateKey):
        return rsa_public_key(numbers.e, numbers.n)
    params = numbers.parameter_numbers
    return dsa_public_key(params.p, params.g, params.q, numbers.y)


# --- hashes and subjects -------------------------------------------------------

HASHES = {"sha1": hashlib.sha1, "sha256": hashlib.sha256, "rmd160": None}
CRYPTO_HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256}


def digest(name, data):
    if name == "rmd160":
        return hashlib.new("ripemd160", data).digest()
    return HASHES[name](data).digest()


def hash_object(name, digest_bytes):
    """(hash name digest)."""
    return canonical(["hash", name, digest_bytes])


def threshold_subject(k, n, keys):
    """(k-of-n k n key1 ... ) with k and n as one-byte atoms."""
    return canonical(["k-of-n", bytes([k]), bytes([n])] + [Raw(key) for key in keys])


# --- time stamps ------------------------------------------------------------------


def time_stamp(when):
    """"YYYY-MM-DD_hh:mm:ss" of a UTC datetime or of seconds since 1970."""
    if not isinstance(when, datetime.datetime):
        when = datetime.datetime.fromtimestamp(when, tz=datetime.timezone.utc)
    return when.strftime("%Y-%m-%d_%H:%M:%S")


def valid(not_before=None, not_after=None):
    """The (valid ...) list, or None when no bound is given."""
    if not_before is None and not_after is None:
        return None
    items = ["valid"]
    if not_before is not None:
        items.append(["not-before", not_before])
    if not_after is not None:
        items.append(["not-after", not_after])
    return items


# --- certificates and signatures ---------------------------------------------------


def tag(*items):
    """(tag item ...)."""
    return ["tag"] + list(items)


def certificate(issuer, subject, tag_list=None, propagate=False, not_before=None, not_after=None, comment=None,
                version=True):
    """(cert [(version 1)] (issuer I) (subject S) [(propagate)] [tag] [(valid ...)] [(comment C)]);
    issuer and subject are canonical bytes."""
    items = ["cert"]
    if version:
        items.append(["version", "1"])
    items += [["issuer", Raw(issuer)], ["subject", Raw(subject)]]
    if propagate:
        items.append(["propagate"])
    if tag_list is not None:
        items.append(tag_list)
    window = valid(not_before, not_after)
    if window:
        items.append(window)
    if comment is not None:
        items.append(["comment", comment])
    return canonical(items)


def sign(private_key, data, scheme, hash_name):
    """The signature value over data: "rsa-pss" (salt of 4 bytes, MGF1 with
    the same hash), "rsa-1.5" or "dsa-sha1" (r then s, 20 bytes each)."""
    if scheme == "dsa-sha1":
        der = private_key.sign(data, hashes.SHA1())
        r, s = utils.decode_dss_signature(der)
        return r.to_bytes(20, "big") + s.to_bytes(20, "big")
    algorithm = CRYPTO_HASHES[hash_name]()
    if scheme == "rsa-pss":
        return private_key.sign(data, padding.PSS(mgf=padding.MGF1(algorithm), salt_length=4), algorithm)
    return private_key.sign(data, padding.PKCS1v15(), algorithm)


def signature(signed, private_key, scheme="rsa-pss", hash_name="sha256", signer=None, scheme_atom=None,
              digest_bytes=None, hash_atom=None):
    """(signature (hash name digest) principal (scheme value)) over the canonical
    bytes `signed`. signer, scheme_atom, digest_bytes and hash_atom override
    what is written, to make signatures that must be refused."""
    if scheme == "dsa-sha1":
        hash_name = "sha1"
    value = sign(private_key, signed, scheme, hash_name)
    carried = digest_bytes if digest_bytes is not None else digest(hash_name, signed)
    return canonical(["signature", Raw(hash_object(hash_atom or hash_name, carried)),
                      Raw(signer if signer is not None else public_key(private_key)),
                      [scheme_atom or scheme, value]])


# --- ACL entries -----------------------------------------------------------------


def acl_entry(subject, tag_list, propagate=False, not_before=None, not_after=None, generation=None, comment=None,
              version=True):
    """(entry [(version 1)] (subject S) [(propagate)] T [(valid ...)] [(generation G)] [(comment C)])."""
    items = ["entry"]
    if version:
        items.append(["version", "1"])
    items.append(["subject", Raw(subject)])
    if propagate:
        items.append(["propagate"])
    items.append(tag_list)
    window = valid(not_before, not_after)
    if window:
        items.append(window)
    if generation is not None:
        items.append(["generation", bytes([generation])])
    if comment is not None:
        items.append(["comment", comment])
    return canonical(items)


def acl(*entries):
    """(acl entry ...) of canonical entries."""
    return canonical(["acl"] + [Raw(entry) for entry in entries])
