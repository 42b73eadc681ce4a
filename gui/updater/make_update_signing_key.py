#!/usr/bin/python3
"""Makes a build's update-signing key and the ACL entry that trusts it.

  make_update_signing_key.py KORA2GEN_DIR KEY_PEM ACL_OUT TAG_WORD...

The key (RSA, PEM, mode 0600) is made once and kept in the build tree; it
never leaves it. The ACL entry names its public key as a subject that holds
the tag of the given words and may pass it on, so that signers it certifies
can sign update manifests. The entry is written in canonical form by the
manifest objects' writer (kora2gen, the project's python3 writer of them).
"""
import os
import sys

sys.dont_write_bytecode = True


def main():
    kora2gen_dir, key_path, acl_path = sys.argv[1:4]
    words = sys.argv[4:]
    sys.path.insert(0, kora2gen_dir)
    import kora2gen as gen
    from cryptography.hazmat.primitives import serialization

    if os.path.exists(key_path):
        with open(key_path, "rb") as f:
            key = serialization.load_pem_private_key(f.read(), password=None)
    else:
        os.makedirs(os.path.dirname(key_path), exist_ok=True)
        key = gen.rsa_private_key(2048)
        pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
        fd = os.open(key_path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(pem)
        os.replace(key_path + ".tmp", key_path)

    entry = gen.acl_entry(gen.public_key(key), gen.tag(*words), propagate=True)
    os.makedirs(os.path.dirname(acl_path), exist_ok=True)
    with open(acl_path + ".tmp", "wb") as f:
        f.write(entry)
    os.replace(acl_path + ".tmp", acl_path)


if __name__ == "__main__":
    sys.exit(main())
