"""Delegation scenarios for the authorisation reduction, built with kora2gen.

Each scenario is an ACL, a certificate sequence, a signer (the hash of some
signed content), a requested tag and optionally a time window; it is written
as files NAME.red.acl, .seq, .signer, .tag, .valid (when given) and
.expect (the canonical result the reduction must give, when it grants).
The reduction's expected code for each scenario lives in the tests; the
scenarios here are plain data built the way a publisher would build them.
"""

import kora2gen as gen
from kora2gen import Raw, canonical

SIGNED = b"the signed content of a manifest"
SIGNING_TIME = gen.time_stamp(1800000000)
BEFORE_SIGNING = gen.time_stamp(1790000000)
AFTER_SIGNING = gen.time_stamp(1810000000)


def name(principal, *names):
    """(name PRINCIPAL N1 ...), or (name N1 ...) relative to the issuer when
    principal is None."""
    items = ["name"] + ([Raw(principal)] if principal is not None else []) + list(names)
    return canonical(items)


def threshold(k, n, members):
    """(k-of-n K N member ...) with K and N as big-endian bytes of any size."""
    return canonical(["k-of-n", gen.unsigned_bytes(k), gen.unsigned_bytes(n)] + [Raw(m) for m in members])


def statement(kind, *items):
    """(cert|entry item ...) from ready items: used for statements that the
    regular builders refuse to make (repeated or misplaced fields)."""
    return canonical([kind] + list(items))


def sequence(*certs):
    return canonical(["sequence"] + [Raw(c) for c in certs])


def synthetic_key(index):
    """A public key of the right shape for reductions that never verify a
    signature: thousands of them cost nothing to make."""
    return gen.rsa_public_key(65537, (1 << 1023) + 2 * index + 1)


class Scenario:
    def __init__(self, acl, seq, signer, tag, valid=None, expect=None):
        self.acl, self.seq, self.signer, self.tag, self.valid, self.expect = acl, seq, signer, tag, valid, expect


def scenarios():
    keys = {label: gen.public_key(gen.rsa_private_key(1024)) for label in ("K", "K1", "K2", "A", "B", "C")}
    K, K1, K2, A, B, C = (keys[label] for label in ("K", "K1", "K2", "A", "B", "C"))
    S = gen.hash_object("sha256", gen.digest("sha256", SIGNED))
    star = gen.tag(["*"])
    update_x = gen.tag(["update", "x"])
    req = canonical(update_x)
    cert = gen.certificate
    entry = gen.acl_entry
    out = {}

    def expect(*entries):
        return canonical(["acl"] + [Raw(e) for e in entries])

    def result_entry(subject, tag_list, propagate=False, not_before=None, not_after=None):
        items = ["entry", ["subject", Raw(subject)]]
        if propagate:
            items.append(["propagate"])
        items.append(tag_list)
        window = gen.valid(not_before, not_after)
        if window:
            items.append(window)
        return canonical(items)

    granted = expect(result_entry(S, update_x))
    chain = sequence(cert(K, S, update_x))
    out["propagate"] = Scenario(gen.acl(entry(K, star, propagate=True)), chain, S, req, expect=granted)
    out["no_propagate"] = Scenario(gen.acl(entry(K, star)), chain, S, req)
    sha1_of_k = gen.hash_object("sha1", gen.digest("sha1", K))
    out["hash_subject"] = Scenario(gen.acl(entry(sha1_of_k, star, propagate=True)), chain, S, req, expect=granted)
    out["expired"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                              sequence(cert(K, S, update_x, not_after=BEFORE_SIGNING)), S, req,
                              valid=canonical(["valid", SIGNING_TIME]))
    out["in_time"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                              sequence(cert(K, S, update_x, not_before=BEFORE_SIGNING, not_after=AFTER_SIGNING)), S,
                              req, valid=canonical(["valid", SIGNING_TIME]),
                              expect=expect(result_entry(S, update_x, not_before=SIGNING_TIME,
                                                         not_after=SIGNING_TIME)))
    out["cycle"] = Scenario(gen.acl(entry(K1, star, propagate=True)),
                            sequence(cert(K1, K2, star, propagate=True), cert(K2, K1, star, propagate=True),
                                     cert(K2, S, update_x)), S, req, expect=granted)
    out["long_chain"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                                 sequence(cert(K, K1, star, propagate=True), cert(K1, K2, star, propagate=True),
                                          cert(K2, S, update_x)), S, req, expect=granted)
    out["chain_not_propagating"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                                            sequence(cert(K, K1, star), cert(K1, S, update_x)), S, req)
    out["wrong_signer"] = Scenario(gen.acl(entry(K, star, propagate=True)), chain,
                                   gen.hash_object("sha256", gen.digest("sha256", SIGNED + b"!")), req)
    out["entry_with_issuer"] = Scenario(
        gen.acl(statement("entry", ["issuer", Raw(K)], ["subject", Raw(K)], star)), chain, S, req)
    out["two_tags"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                               sequence(statement("cert", ["issuer", Raw(K)], ["subject", Raw(S)], update_x,
                                                  update_x)), S, req)
    out["two_issuers"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                                  sequence(statement("cert", ["issuer", Raw(K)], ["issuer", Raw(K)],
                                                     ["subject", Raw(S)], update_x)), S, req)
    k_of_n = threshold(2, 3, [A, B, C])
    out["threshold_met"] = Scenario(gen.acl(entry(k_of_n, star, propagate=True)),
                                    sequence(cert(A, S, update_x), cert(C, S, update_x)), S, req, expect=granted)
    out["threshold_short"] = Scenario(gen.acl(entry(k_of_n, star, propagate=True)),
                                      sequence(cert(A, S, update_x)), S, req)
    out["threshold_cert"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                                     sequence(cert(K, k_of_n, star, propagate=True), cert(B, S, update_x),
                                              cert(A, S, update_x)), S, req, expect=granted)
    out["threshold_too_wide"] = Scenario(gen.acl(entry(threshold(1, 65, [A] * 65), star, propagate=True)), chain,
                                         S, req)
    out["threshold_miscounted"] = Scenario(gen.acl(entry(threshold(2, 3, [A, B]), star, propagate=True)), chain,
                                           S, req)
    out["narrower_request"] = Scenario(gen.acl(entry(K, star, propagate=True)), chain, S,
                                       canonical(gen.tag(["update", "x", "y"])),
                                       expect=expect(result_entry(S, gen.tag(["update", "x", "y"]))))
    out["wider_request"] = Scenario(gen.acl(entry(K, star, propagate=True)), chain, S,
                                    canonical(gen.tag(["update"])))
    # SDSI names: K's "ops" is A, and the ACL trusts K's "ops".
    out["name"] = Scenario(gen.acl(entry(name(K, "ops"), star, propagate=True)),
                           sequence(cert(name(K, "ops"), A), cert(A, S, update_x)), S, req, expect=granted)
    out["name_chain"] = Scenario(gen.acl(entry(name(K, "ops", "lead"), star, propagate=True)),
                                 sequence(cert(name(K, "ops"), B), cert(name(B, "lead"), A), cert(A, S, update_x)),
                                 S, req, expect=granted)
    out["name_undefined"] = Scenario(gen.acl(entry(name(K, "ops"), star, propagate=True)),
                                     sequence(cert(name(K, "dev"), A), cert(A, S, update_x)), S, req)
    # A name resolving first to the signer and then to someone else must
    # not reach the signer.
    out["name_through_signer"] = Scenario(gen.acl(entry(name(K, "ops", "lead"), star, propagate=True)),
                                          sequence(cert(name(K, "ops"), S), cert(name(S, "lead"), A)), S, req)
    out["name_cert_with_tag"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                                         sequence(cert(name(K, "ops"), A, update_x)), S, req)
    out["bad_remaining_name"] = Scenario(
        gen.acl(entry(canonical(["name", Raw(K), "ops", ["x"]]), star, propagate=True)),
        sequence(cert(name(K, "ops"), A), cert(A, S, update_x)), S, req)
    # A signature block cannot bring its own trust anchor.
    out["entry_in_sequence"] = Scenario(gen.acl(entry(K, star)), sequence(entry(S, update_x)), S, req)
    # Statements without a tag grant nothing.
    out["entry_without_tag"] = Scenario(gen.acl(statement("entry", ["subject", Raw(K)], ["propagate"])), chain, S,
                                        req)
    out["cert_without_tag"] = Scenario(gen.acl(entry(K, star, propagate=True)), sequence(cert(K, S)), S, req)
    out["cert_without_issuer"] = Scenario(gen.acl(entry(K, star, propagate=True)),
                                          sequence(statement("cert", ["subject", Raw(S)], update_x)), S, req)

    # Hostile sizes.
    many = [synthetic_key(i) for i in range(1000)]
    out["threshold_thousand"] = Scenario(gen.acl(entry(threshold(2, 1000, many), star, propagate=True)), chain, S,
                                         req)
    wide = many[:64]
    out["threshold_explodes"] = Scenario(gen.acl(entry(threshold(32, 64, wide), star, propagate=True)),
                                         sequence(*[cert(k, S, update_x) for k in wide]), S, req)
    # A long but honest chain is reduced; thousands of links spend the budget.
    hundreds = [synthetic_key(10000 + i) for i in range(1001)]
    out["delegation_hundreds"] = Scenario(
        gen.acl(entry(hundreds[0], star, propagate=True)),
        sequence(*([cert(hundreds[i], hundreds[i + 1], star, propagate=True) for i in range(1000)] +
                   [cert(hundreds[1000], S, update_x)])), S, req, expect=granted)
    links = [synthetic_key(2000 + i) for i in range(6001)]
    out["delegation_thousands"] = Scenario(
        gen.acl(entry(links[0], star, propagate=True)),
        sequence(*([cert(links[i], links[i + 1], star, propagate=True) for i in range(6000)] +
                   [cert(links[6000], S, update_x)])), S, req)
    return out


def write_scenarios(folder, write):
    for label, s in scenarios().items():
        for suffix, data in (("acl", s.acl), ("seq", s.seq), ("signer", s.signer), ("tag", s.tag),
                             ("valid", s.valid), ("expect", s.expect)):
            if data is not None:
                write(folder, "%s.red.%s" % (label, suffix), data)
