#!/usr/bin/python3
"""Writes the seed corpus of each fuzz target into corpus/<target>/seeds/.

Seeds are valid inputs in each format, written by Python's own codecs
(json, plistlib), the project's test fixtures (the event bytes of
ipc/tests/fixtures/golden_messages.py, the mock backend's replies) and the
openssl CLI. Run it again after a format changes: ./make_seeds.py [target...]
"""
import base64
import json
import os
import plistlib
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SEEDERS = {}


def seeder(function):
    SEEDERS[function.__name__] = function
    return function


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target, "seeds")
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- CBOR, the subset the frame codec speaks (definite lengths only) ----

def cbor_head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for extra, fmt in ((24, ">B"), (25, ">H"), (26, ">I"), (27, ">Q")):
        if value < 1 << (8 * struct.calcsize(fmt)):
            return bytes([major << 5 | extra]) + struct.pack(fmt, value)
    raise ValueError(value)


class Endpoint(bytes):
    pass


def cbor(value):
    if value is None:
        return b"\xf6"
    if value is True:
        return b"\xf5"
    if value is False:
        return b"\xf4"
    if isinstance(value, int):
        return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)
    if isinstance(value, Endpoint):
        return cbor_head(6, 229) + cbor_head(2, len(value)) + bytes(value)
    if isinstance(value, bytes):
        return cbor_head(2, len(value)) + value
    if isinstance(value, str):
        raw = value.encode()
        return cbor_head(3, len(raw)) + raw
    if isinstance(value, list):
        return cbor_head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return cbor_head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(value)


def frame(message):
    payload = cbor(message)
    return struct.pack(">I", len(payload)) + payload


@seeder
def xpc_frames():
    hello = {"kind": "hello", "args": []}
    call = {"kind": "call", "id": 7, "selector": "launchVpnWithAuthorization:reply:",
            "args": [b"\x01" * 32, "openvpn config", 1194, -5, True, None,
                     ["a", {"nested": [1, 2]}], {"key": b"bytes"}, Endpoint(bytes(range(16)))]}
    one_way = {"kind": "one-way", "selector": "vpnStatusChanged:", "args": [{"state": 3}]}
    reply = {"kind": "reply", "id": 7, "args": [0, "ok"]}
    error = {"kind": "error", "id": 8, "code": 2, "message": "refused"}
    # The first byte is the target's read size; 0 hands the stream over whole.
    write("xpc_frames", "hello", b"\x00" + frame(hello))
    write("xpc_frames", "call", b"\x03" + frame(call))
    write("xpc_frames", "conversation", b"\x00" + b"".join(frame(m) for m in (hello, call, one_way, reply, error)))
    write("xpc_frames", "split", b"\x01" + frame(one_way) + frame(reply))


@seeder
def property_list():
    job = {
        "Label": "com.ombrix.omvpn.engine",
        "ProgramArguments": ["/usr/libexec/ombrix/omvpn-engine", "--service"],
        "UserName": "_omvpn_tavelo",
        "RunAtLoad": True,
        "KeepAlive": {"SuccessfulExit": False},
        "ExitTimeOut": 10,
        "MachServices": {"com.ombrix.omvpn.engine": True},
        "AmbientCapabilities": ["CAP_SYS_PTRACE", "CAP_DAC_READ_SEARCH"],
        "WatchPaths": ["/var/lib/ombrix/Tavelo/admin"],
        "Nice": -5,
        "ThrottleInterval": 1.5,
    }
    write("property_list", "job.plist", plistlib.dumps(job, fmt=plistlib.FMT_XML))
    import datetime
    values = {"data": b"\x00\xffbytes", "date": datetime.datetime(2024, 1, 2, 3, 4, 5),
              "empty": {}, "list": [], "real": -0.25, "big": 2 ** 62, "text": "<&>"}
    write("property_list", "values.plist", plistlib.dumps(values, fmt=plistlib.FMT_XML))


@seeder
def preferences_file():
    prefs = {
        "KillSwitchEnabled": {"type": "boolean", "value": True},
        "SupportFolder": {"type": "string", "value": "Tavelo"},
        "OpenVpnMaxUdpRemotes": {"type": "integer", "value": 2},
        "LastUpdateCheck": {"type": "integer64", "value": 1700000000123},
        "BypassApps": {"type": "stringlist", "value": ["/usr/bin/a", "/usr/bin/b"]},
        "ClientId": {"type": "bytes", "value": base64.b64encode(b"\x00\x01\xfe\xff").decode()},
    }
    write("preferences_file", "domain.json", json.dumps(prefs, indent=2))
    write("preferences_file", "empty.json", "{}")
    write("preferences_file", "base64", base64.b64encode(b"any bytes at all"))


ENGINE_CONFIG = """verb 3
client
dev tun
push-peer-info
setenv UV_VEL 1
replay-window 128 30
route-delay 0 0
log-append /var/log/ombrix/openvpn.log
route-up "../Resources/client.up.sh '/var/lib/ombrix/Tavelo/admin/OmVpnRundown.txt' 'DISABLE_SLEEP'"
route-pre-down "../Resources/client.down.sh '/var/lib/ombrix/Tavelo/admin/OmVpnRundown.txt'"
script-security 2
management /var/lib/omvpn/_omvpn/omvpn-vpn-socket unix
management-client
management-hold
management-query-remote
management-query-passwords
nobind
persist-key
remote-cert-tls server
verify-x509-name gw1.example.invalid name
data-ciphers AES-256-GCM:AES-128-GCM
keepalive 10 60
# the tunnel's servers
<connection>
remote 192.0.2.1 1194 udp
proto udp
</connection>
<connection>
remote 192.0.2.1 443 tcp-client
proto tcp-client
</connection>
<ca>
-----BEGIN CERTIFICATE-----
MIIBszCCAVmgAwIBAgIUZm9vYmFyYmF6
-----END CERTIFICATE-----
</ca>
"""


@seeder
def openvpn_config_policy():
    write("openvpn_config_policy", "engine.conf", ENGINE_CONFIG)
    write("openvpn_config_policy", "tuning.conf", "--tun-mtu 1400\nmssfix 1360 mtu\n'ping' \"10\" ; note\n")


@seeder
def ipc_events():
    out = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "ipc/tests/fixtures/golden_messages.py")],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    for line in out.splitlines():
        name, _, hexbytes = line.split("\t")
        write("ipc_events", name, bytes.fromhex(hexbytes))


def mock_backend():
    sys.path.insert(0, os.path.join(ROOT, "tests/backend"))
    import mock_backend as backend
    return backend


@seeder
def site_list():
    config = mock_backend().default_answer(None, "GET", "/vel-prov/0/a/config", b"")["json"]
    write("site_list", "backend-config.json", json.dumps(config))
    event = {"sites": [{"id": "s", "name": "S", "flag-id": "fi", "ui-location": 3}],
             "groups": [{"group": "g"}], "selected_site": "s"}
    write("site_list", "event.json", json.dumps(event))


@seeder
def provisioning_replies():
    backend = mock_backend()
    config = backend.default_answer(None, "GET", "/vel-prov/0/a/config", b"")["json"]
    # The first byte picks the reply: even for a configuration, odd for a protection log.
    write("provisioning_replies", "config", b"\x00" + json.dumps(config).encode())
    write("provisioning_replies", "config-fail", b"\x00" + json.dumps(
        {"result": "fail", "message": {"title": "T", "text": "Account expired"}}).encode())
    empty = backend.default_answer(None, "GET", "/vel-prov/0/a/protection-log", b"")["json"]
    empty["next"] = 5
    write("provisioning_replies", "protection-log-empty", b"\x01" + json.dumps(empty).encode())
    log = {"next": 12, "now": 1700000000, "referers": ["a.example", "b.example"],
           "trackingBlocks": {"tracker.example": {"0": [3, 1700000000, 1700000100], "1": [1, 1699999000, 1699999000]}},
           "trackingCookies": {"cookie.example": {"1": [2, 1700000001, 1700000002]}},
           "unsafeBlocks": {}}
    write("provisioning_replies", "protection-log", b"\x01" + json.dumps(log, separators=(",", ":")).encode())


@seeder
def openvpn_management():
    # First byte: the set-up (bit 0 a key pass phrase, bit 1 asleep, bits
    # 2-3 the command in flight); second byte: the read size (0: all at once).
    session = (">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n"
               ">HOLD:Waiting for hold release:0\n"
               "SUCCESS: hold release succeeded\n"
               ">REMOTE:192.0.2.1,1194,udp\n"
               "SUCCESS: remote command succeeded\n"
               ">PASSWORD:Need 'Private Key' password\n"
               ">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,\n"
               ">BYTECOUNT:1024,2048\n"
               ">NEED-OK:Need 'token-insertion-request' confirmation MSG:x\n"
               ">FATAL:Cannot open --dev-node x\n")
    write("openvpn_management", "session", b"\x01\x00" + session.encode())
    write("openvpn_management", "restart", b"\x04\x05" + b"SUCCESS: signal SIGHUP thrown\n>STATE:1,RECONNECTING,SIGHUP,,,\n")
    write("openvpn_management", "change-routes", b"\x08\x00" + b"change_routes ret:0,1,2\n")
    write("openvpn_management", "network-change", b"\x0c\x00" + b"ERROR: unknown command, enter 'help'\n")


@seeder
def keychain_file():
    # Even first byte: the decrypted content, CBOR as the keychain writes it.
    access = {"descriptor": "Tavelo", "acls": [{"applications": ["/opt/ombrix/Tavelo.app"], "description": "d",
                                                 "prompt": 0, "authorizations": ["ACLAuthorizationAny"]}]}
    content = {"items": [
        {"class": "genp", "label": "VPN", "service": "svc", "account": "acct", "data": b"secret", "access": access},
        {"class": "cert", "label": "client", "data": b"0\x82\x01\x00"},
        {"class": "keys", "label": "client", "keyClass": 1, "keyType": 0, "data": b"0\x82", "tag": b"tag"},
        {"class": "idnt", "label": "unknown kinds are skipped", "data": b""}],
        "keychainAccess": access}
    write("keychain_file", "content", b"\x00" + cbor(content))
    write("keychain_file", "content-old-access", b"\x00" + cbor({"items": [], "keychainAccess": ["/usr/bin/a"]}))
    # Odd first byte: the whole file (a header of another keychain: it fails
    # to open, as a file sealed with another key does).
    header = b"OMKEYCH1" + struct.pack(">I", 100000) + bytes(16) + bytes(12)
    write("keychain_file", "file", b"\x01" + header + b"ciphertext" + bytes(16))


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=cwd, timeout=60)


@seeder
def code_signature():
    """Signatures of the target's fixed file by a fresh throw-away signer; the
    anchor is kept as fuzz/data/codesign-anchor.pem and the keys are dropped."""
    import hashlib
    content = b"a file the fuzzer's seeds sign\n"
    with tempfile.TemporaryDirectory() as tmp:
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "ca.key", "-out", "ca.pem", "-days", "36500", "-subj", "/CN=Fuzz Anchor",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                cwd=tmp)
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "signer.key",
                "-out", "signer.csr", "-subj", "/CN=Fuzz Signer/OU=TEAMID1234/O=Ombrix", cwd=tmp)
        with open(os.path.join(tmp, "ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "36500", "-extfile", "ext", "-out", "signer.pem", cwd=tmp)
        statements = {
            "valid": {"identifier": "com.ombrix.test.fuzz", "version": "1.0.0", "size": len(content),
                      "sha256": hashlib.sha256(content).hexdigest()},
            "wrong-digest": {"identifier": "com.ombrix.test.fuzz", "version": "1.0.0", "size": len(content),
                             "sha256": "0" * 64},
            "no-size": {"identifier": "x", "version": "1", "sha256": hashlib.sha256(content).hexdigest()},
        }
        for name, statement in statements.items():
            with open(os.path.join(tmp, "statement.json"), "w") as f:
                json.dump(statement, f)
            openssl("cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "statement.json",
                    "-signer", "signer.pem", "-inkey", "signer.key", "-out", "sig.der", cwd=tmp)
            with open(os.path.join(tmp, "sig.der"), "rb") as f:
                write("code_signature", name + ".sig", f.read())
        os.makedirs(os.path.join(HERE, "data"), exist_ok=True)
        with open(os.path.join(tmp, "ca.pem"), "rb") as f, \
                open(os.path.join(HERE, "data", "codesign-anchor.pem"), "wb") as out:
            out.write(f.read())


# ---- the C library, the update transport, crypto, manifests, translator ----

def run(*args, cwd=None):
    return subprocess.run(list(args), check=True, capture_output=True, cwd=cwd, timeout=120).stdout


HEADER = {"type": "stable", "version": 2, "title": "Version 2", "cookie": "ck2",
          "files": [{"filename": "a.bin", "size": 5, "path": ["sub"],
                     "sha256": "f" * 64},
                    {"filename": "b.bin", "size": 0, "sha256": "e" * 64}]}


@seeder
def clib_json():
    write("clib_json", "header.json", json.dumps(HEADER, indent=1))
    write("clib_json", "state.json", json.dumps({"version": 2, "cookie": "ck2", "done": [1, 2.5, -3e10],
                                                 "ok": True, "none": None, "text": "\u00e9\\\"\n"}))
    write("clib_json", "updates.json", json.dumps({"updates": [{"type": "stable", "version": 3, "cookie": "c"}]}))


def certificate(tmp, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "36500", "-subj", "/CN=" + name, cwd=tmp)
    with open(os.path.join(tmp, name + ".pem"), "rb") as f:
        return f.read()


@seeder
def clib_pem2der():
    with tempfile.TemporaryDirectory() as tmp:
        one, two = certificate(tmp, "one"), certificate(tmp, "two")
    write("clib_pem2der", "one.pem", one)
    write("clib_pem2der", "two.pem", b"a comment\n" + one + b"\n" + two)


@seeder
def clib_http_response():
    body = json.dumps(HEADER).encode()
    write("clib_http_response", "ok", b"\x03HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
          + str(len(body)).encode() + b"\r\n\r\n" + body)
    write("clib_http_response", "until-close", b"\x00HTTP/1.1 200 OK\nServer: x\n\nbody until the close")
    write("clib_http_response", "redirect", b"\x07HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1/x\r\n"
          b"Content-Length: 0\r\n\r\n")
    write("clib_http_response", "short", b"\x01HTTP/1.0 206 Partial\r\nContent-Length: 100\r\n\r\nonly this")


@seeder
def lumo2_header():
    write("lumo2_header", "header.json", json.dumps(HEADER))
    write("lumo2_header", "no-files.json", json.dumps(dict(HEADER, files=[])))


@seeder
def lumo2_bzip2():
    for name, data in (("text", b"update files compress well " * 200), ("empty", b""),
                       ("random", os.urandom(3000))):
        stream = subprocess.run(["bzip2", "-c"], input=data, check=True, capture_output=True, timeout=60).stdout
        write("lumo2_bzip2", name + ".bz2", b"\x05" + stream)
    two = subprocess.run(["bzip2", "-c"], input=b"x" * 100, check=True, capture_output=True, timeout=60).stdout
    write("lumo2_bzip2", "two-streams.bz2", b"\x00" + two + two)


@seeder
def lumo2_bspatch():
    old = b"".join(b"line %d of the old file\n" % i for i in range(60))
    new = old.replace(b"line 3", b"LINE three").replace(b"old", b"new") + b"an added tail\n"
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in (("old", old), ("new", new)):
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        run("bsdiff", "old", "new", "patch", cwd=tmp)
        with open(os.path.join(tmp, "patch"), "rb") as f:
            patch = f.read()
    write("lumo2_bspatch", "patch", struct.pack(">H", len(old)) + old + patch)


@seeder
def lumo2_archive():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "v2")
        os.makedirs(os.path.join(root, "sub"))
        with open(os.path.join(root, "sub", "a.bin"), "wb") as f:
            f.write(b"plain bytes\n" * 20)
        with open(os.path.join(root, "b.bin"), "wb") as f:
            f.write(b"bzip2 bytes " * 50)
        manifest = {"type": "stable", "version": 2, "cookie": "ck2", "root": root,
                    "files": [{"name": "a.bin", "path": ["sub"]}, {"name": "b.bin"}],
                    "entries": [{"encoding": "PLAIN", "file": "sub/a.bin"}, {"encoding": "BZIP2", "file": "b.bin"}]}
        with open(os.path.join(tmp, "manifest.json"), "w") as f:
            json.dump(manifest, f)
        run("/usr/bin/python3", os.path.join(ROOT, "tests", "update-server", "make_archive.py"),
            os.path.join(tmp, "manifest.json"), os.path.join(tmp, "header.json"), os.path.join(tmp, "archive"))
        with open(os.path.join(tmp, "header.json"), "rb") as f:
            header = f.read()
        with open(os.path.join(tmp, "archive"), "rb") as f:
            archive = f.read()
    write("lumo2_archive", "plain-and-bzip2", header + b"\0" + archive)


@seeder
def lumo2_lan_replies():
    series = b"stable"
    cookie = bytes(range(16))
    find = b"LEC2" + bytes([100]) + struct.pack(">I", len(series)) + series + struct.pack(">q", 2) + b"\x03" \
        + struct.pack(">I", len(cookie)) + cookie
    write("lumo2_lan_replies", "find-servers", b"\x00" + find)
    write("lumo2_lan_replies", "try-later", b"\x00" + find.replace(struct.pack(">q", 2), struct.pack(">q", 0)))
    session = b"LEC2" + bytes([120]) + struct.pack(">I", 8080) + struct.pack(">I", len(cookie)) + cookie
    write("lumo2_lan_replies", "session-open", b"\x01" + session)


def der_length(n):
    if n < 128:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, content):
    return bytes([tag]) + der_length(len(content)) + content


@seeder
def crypto_der():
    oid = bytes([0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01])
    write("crypto_der", "integer", der(0x02, b"\x00\xff\x01"))
    write("crypto_der", "octets", der(0x04, b"octet string"))
    write("crypto_der", "bits", der(0x03, b"\x03\xa8"))
    write("crypto_der", "oid", der(0x06, oid))
    write("crypto_der", "sequence", der(0x30, der(0x30, der(0x06, oid) + der(0x05, b"")) + der(0x02, b"\x01" * 130)))
    with tempfile.TemporaryDirectory() as tmp:
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "k.pem", cwd=tmp)
        write("crypto_der", "spki", run("openssl", "pkey", "-in", "k.pem", "-pubout", "-outform", "DER", cwd=tmp))


@seeder
def crypto_key_blobs():
    with tempfile.TemporaryDirectory() as tmp:
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "rsa.pem", cwd=tmp)
        run("openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
            "-out", "dsap.pem", cwd=tmp)
        run("openssl", "genpkey", "-paramfile", "dsap.pem", "-out", "dsa.pem", cwd=tmp)
        for key, choice in (("rsa", 0), ("dsa", 2)):
            write("crypto_key_blobs", key + "-spki", bytes([choice]) + run(
                "openssl", "pkey", "-in", key + ".pem", "-pubout", "-outform", "DER", cwd=tmp))
            write("crypto_key_blobs", key + "-pkcs8", bytes([choice + 1]) + run(
                "openssl", "pkey", "-in", key + ".pem", "-outform", "DER", cwd=tmp))
        write("crypto_key_blobs", "rsa-pem-traditional", b"\x05" + run(
            "openssl", "rsa", "-in", "rsa.pem", "-traditional", cwd=tmp))
        write("crypto_key_blobs", "rsa-pkcs8-pbes2", b"\x05" + run(
            "openssl", "pkcs8", "-topk8", "-in", "rsa.pem", "-outform", "DER", "-v2", "aes-128-cbc",
            "-v2prf", "hmacWithSHA256", "-iter", "1", "-passout", "pass:right words", cwd=tmp))


@seeder
def manifest_sexpressions():
    write("manifest_sexpressions", "canonical", b"\x00(3:abc(4:defg1:h)[4:text]5:bytes)")
    write("manifest_sexpressions", "stored", b"\x01([str]3:abc([bin]2:\x00\x01))")
    write("manifest_sexpressions", "readable", b"\x02(ftp (* set read write) (* prefix /pub/))")
    with tempfile.TemporaryDirectory() as tmp:
        run("/usr/bin/python3", os.path.join(ROOT, "tests", "kora2", "kora2_manifest_fixtures.py"), tmp)
        with open(os.path.join(tmp, "keys", "publisher.cert"), "rb") as f:
            write("manifest_sexpressions", "certificate", b"\x03" + f.read())
        with open(os.path.join(tmp, "crl", "current.seq"), "rb") as f:
            write("manifest_sexpressions", "crl-sequence", b"\x01" + f.read())


@seeder
def manifest_files():
    """Manifests of the fixture's cases with the store that signed them and
    the update folder they describe, kept as fuzz/data/manifest."""
    import shutil
    data = os.path.join(HERE, "data", "manifest")
    shutil.rmtree(data, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        run("/usr/bin/python3", os.path.join(ROOT, "tests", "kora2", "kora2_manifest_fixtures.py"), tmp)
        shutil.copytree(os.path.join(tmp, "store"), os.path.join(data, "store"))
        flat = os.path.join(tmp, "cases", "flat")
        shutil.copytree(flat, os.path.join(data, "update"), ignore=shutil.ignore_patterns("*.mf"))
        for case in ("flat", "crl_valid", "token3", "name_slash", "one_pair"):
            folder = os.path.join(tmp, "cases", case)
            for name in os.listdir(folder):
                if name.endswith(".mf"):
                    with open(os.path.join(folder, name), "rb") as f:
                        write("manifest_files", case + ".mf", f.read())


@seeder
def translator_strings():
    with open(os.path.join(ROOT, "gui", "shell", "localization", "strings", "strings.en.xml"), "rb") as f:
        write("translator_strings", "strings.en.xml", f.read())
    write("translator_strings", "plurals.xml",
          '<resources>\n  <plurals name="days">\n    <item quantity="one">%d day</item>\n'
          '    <item quantity="other">%d days</item>\n  </plurals>\n'
          '  <string name="a">It&#8217;s \\"%1$s\\" &amp; %2$d%%</string>\n</resources>\n')


@seeder
def provisioning_client_status():
    write("provisioning_client_status", "counters", json.dumps(
        {"result": "ok", "now": 1700000100, "stats": {"antiTracking": 1500, "browsingProtection": 10},
         "stats-session": {"antiTracking": 7, "browsingProtection": 3}}))
    write("provisioning_client_status", "fail", json.dumps({"result": "fail"}))
    write("provisioning_client_status", "fail-message", json.dumps(
        {"result": "fail", "message": {"id": "m1", "title": "T", "text": "x"}}))
    write("provisioning_client_status", "float-now", json.dumps({"now": 1.7e9, "stats": {}}))


@seeder
def gui_tracking_document():
    # One chunk a line, as the window hands them over: the graph's own test
    # document, then chunks that add to it, name punycode sites, and one
    # the merge refuses between accepted ones.
    out = subprocess.run([sys.executable, os.path.join(ROOT, "gui", "views", "tests", "graph_document.py")],
                         check=True, capture_output=True).stdout
    document = json.loads(out)["document"]
    line = lambda value: json.dumps(value, separators=(",", ":"))
    write("gui_tracking_document", "graph-document", line(document))
    more = {"next": 8, "referers": ["shop.example", "xn--bcher-kva.example"],
            "trackingBlocks": {"ads.tracker": {"0": [1, 900, 3000]}, "xn--mxacd.tracker": {"1": [2, 5, 6]}},
            "trackingCookies": {"ads.tracker": {"1": [4, 10]}, "new.tracker": {"-1": [1]}},
            "unsafeBlocks": {"bad.example": {"-1": [1, 2500, 2600]}, "worse.example": {"-1": [2, 1, 1]}}}
    refused = {"next": 9, "referers": [1], "trackingBlocks": {}}
    write("gui_tracking_document", "two-chunks", line(document) + "\n" + line(more))
    write("gui_tracking_document", "refused-between", "\n".join([line(document), line(refused), line(more)]))
    write("gui_tracking_document", "empty-log", line({"next": 1, "referers": [], "trackingBlocks": {},
                                                      "trackingCookies": {}, "unsafeBlocks": {}}))


@seeder
def gui_site_list():
    # Four choice bytes (selection, suggested site, selected site, recent
    # sites), then the "site_list" event as the engine writes it for clients:
    # groups whose names sort by code unit, a site listed in two groups, a
    # flag id without a picture and one that is no plain name.
    groups = [{"group": "g-n", "display-name": "Zulu"}, {"group": "g-c", "display-name": "alpha"},
              {"group": "g-w", "display-name": "Mid"}]
    rows = [("s1", "g-n", "Oslo", "fi"), ("s2", "g-c", "Bern", "zq"), ("s3", "g-w", "Lisbon", "pt"),
            ("s4", "g-n", "Bergen", "no"), ("s5", "g-c", "Vienna", "at"), ("s5", "g-w", "Vienna West", "at"),
            ("s6", "g-x", "Nowhere", "../up"), ("s7", "g-n", "turku", "FI")]
    sites = [{"id": i, "group": g, "display-name-short": name[:3], "display-name-long": name,
              "display-name-line1": name, "display-name-line2": "", "latitude": 10.5 * n, "longitude": -3.25 * n,
              "flag-id": flag, "rev-id": "r%d" % n} for n, (i, g, name, flag) in enumerate(rows)]
    event = json.dumps({"sites": sites, "groups": groups}).encode()
    write("gui_site_list", "automatic", bytes([0, 4, 0, 0b00100110]) + event)
    write("gui_site_list", "suggested-with-urls", bytes([5, 4, 0, 0b11]) + event)
    write("gui_site_list", "selected-other", bytes([2, 0, 2, 0b10000001]) + event)
    write("gui_site_list", "heading-named-group", bytes([6, 1, 1, 0xff]) + json.dumps(
        {"sites": sites[:4], "groups": [{"group": "g-n", "display-name": "Recent"},
                                        {"group": "g-c", "display-name": "Automatic"}]}).encode())
    write("gui_site_list", "empty", bytes([0, 0, 0, 0]) + b"{}")


# ---- what the helper and the engine take from their peers ----

@seeder
def helper_settings_protocol():
    # Call payloads (without the frame header) of the helper's service table:
    # the settings command with every value form, one it refuses, and another
    # command whose arguments are read by the same value forms.
    def call(selector, args):
        return cbor({"kind": "call", "id": 7, "selector": selector, "args": args})
    settings = "writeSettings:andRemoveKeys:reply:"
    values = {"Text": "a value", "Number": 42, "Wide": 1 << 40, "Negative": -7, "Flag": True,
              "Blob": b"\x00\x01\xff", "List": ["a", "b c"], "Utf8": "\u00e9t\u00e9"}
    write("helper_settings_protocol", "write-all-forms", call(settings, [values, ["Old", "Older"]]))
    write("helper_settings_protocol", "write-nothing", call(settings, [{}, []]))
    write("helper_settings_protocol", "refused-list", call(settings, [{"List": ["a", 1]}, []]))
    write("helper_settings_protocol", "refused-null", call(settings, [{"Gone": None}, ["x"]]))
    write("helper_settings_protocol", "kill-switch", call(
        "enableKillSwitch:withAllowedAddresses:andDnsBypassAllowed:andIsInitial:andIsLoweredProtection:"
        "andIsIkev2InUse:reply:", [True, ["10.0.0.1", "192.168.1.0/24"], False, True, False, False]))


@seeder
def engine_ui_requests():
    # One choice byte (bit 0: a direct request; bits 1-2: the requester,
    # 501, 0 or none; bit 3: clients may move the backend), then the
    # request's JSON as the clients write it.
    def request(name, choice, document):
        write("engine_ui_requests", name, bytes([choice]) + json.dumps(document).encode())
    sender = {"sentFromUserId": "501"}
    request("connect", 0, dict(sender, connect={"site_id": "s1"}))
    init = {"appUserAgent": "Tavelo/1.0", "currentLanguage": "fi", "backendUrlFromClient": "https://b.example",
            "backendCaPemFromClient": "-----BEGIN CERTIFICATE-----"}
    request("init-root-moves-backend", 0b1010, dict(sender, init=init))
    request("init-user-tries-backend", 0b1000, dict(sender, init=init))
    request("protection-log-own", 0, dict(sender, get_protection_log_status={"userAccountId": "501", "forced": True}))
    request("protection-log-other", 0, dict(sender, request_protection_log={"userAccountId": "0"}))
    request("protection-log-config", 0, dict(sender, update_protection_log_config={
        "userAccountId": "501", "clear": True, "enabled": False}))
    request("foreground", 0, dict(sender, foreground={"userId": "501", "extra": [1, 2]}))
    request("site-flag", 0, dict(sender, get_site_flag={"flag_id": "fi", "flag_file_path": "/tmp/fi.png",
                                                        "force_download": False}))
    request("set-config", 0b1010, dict(sender, set_config={"backendUrlFromClient": "https://b.example",
                                                           "backendCaPemFromClient": ""}))
    request("ready-for-event", 0, dict(sender, client_ready_for_event="backend_message"))
    request("status-with-id", 0, dict(sender, get_status={"request_id": "r1"}))
    request("direct-networks", 1, {"get_networks": True})
    request("direct-protocol-status", 1, {"get_protocol_status": {"mProtocol": 1}})


UPDATE_PAYLOAD = b"a payload the fuzzer's seeds sign\n"


@seeder
def update_package():
    """Packages of the fixed payload signed by throw-away signers under a
    fresh update authority; its root is kept as fuzz/data/update-anchor.pem
    and the keys are dropped."""
    authority = "Ombrix Update Authority"
    with tempfile.TemporaryDirectory() as tmp:
        def ca(name, issuer, ou):
            subject = "/O=Ombrix Fuzz/OU=%s/CN=%s" % (ou, name)
            ext = ["-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"]
            if issuer is None:
                openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", name + ".key", "-out", name + ".pem", "-days", "36500", "-subj", subject, *ext,
                        cwd=tmp)
            else:
                issue(name, issuer, subject, "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n")

        def issue(name, issuer, subject, extensions):
            openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject, cwd=tmp)
            with open(os.path.join(tmp, name + ".ext"), "w") as f:
                f.write(extensions)
            openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                    "-CAcreateserial", "-days", "36500", "-extfile", name + ".ext", "-out", name + ".pem", cwd=tmp)

        leaf_ext = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        ca("root", None, authority)
        ca("inter", "root", authority)
        ca("other", "root", "Some Other Authority")
        issue("leaf", "inter", "/O=Ombrix Fuzz/OU=FUZZTEAM42/CN=leaf", leaf_ext)
        issue("uid", "inter", "/UID=FUZZTEAM42/O=Ombrix Fuzz/OU=Someone/CN=uid", leaf_ext)
        issue("otherLeaf", "other", "/O=Ombrix Fuzz/OU=FUZZTEAM42/CN=otherLeaf", leaf_ext)
        with open(os.path.join(tmp, "payload"), "wb") as f:
            f.write(UPDATE_PAYLOAD)

        def package(name, signer, chain):
            args = ["cms", "-sign", "-binary", "-outform", "DER", "-in", "payload", "-signer", signer + ".pem",
                    "-inkey", signer + ".key", "-out", "sig.der"]
            if chain:
                with open(os.path.join(tmp, "chain.pem"), "wb") as out:
                    for certificate in chain:
                        with open(os.path.join(tmp, certificate + ".pem"), "rb") as f:
                            out.write(f.read())
                args += ["-certfile", "chain.pem"]
            openssl(*args, cwd=tmp)
            with open(os.path.join(tmp, "sig.der"), "rb") as f:
                signature = f.read()
            write("update_package", name, b"OMVUPD01" + struct.pack(">I", len(signature)) + signature
                  + UPDATE_PAYLOAD)
            return signature

        signature = package("signed", "leaf", ["inter"])
        package("signed-by-uid", "uid", ["inter"])
        package("without-chain", "leaf", [])
        package("other-authority", "otherLeaf", ["other"])
        write("update_package", "length-past-end", b"OMVUPD01" + struct.pack(">I", len(signature) + 1) + signature)
        write("update_package", "other-magic", b"OMVUPD02" + struct.pack(">I", 1) + b"\x30")
        with open(os.path.join(tmp, "root.pem"), "rb") as f, \
                open(os.path.join(HERE, "data", "update-anchor.pem"), "wb") as out:
            out.write(f.read())


@seeder
def gui_update_version():
    # The update information in both forms, as an update carries it.
    write("gui_update_version", "json", json.dumps(
        {"version": "5.1.2.300", "min-os-version": "10.13", "excluded-os-versions": "11.0, 10.15.7, 12.1.0.5"}))
    write("gui_update_version", "json-version-only", json.dumps({"version": "6.0"}))
    write("gui_update_version", "first-line", "5.2.0.17\nnotes of the release\n")
    write("gui_update_version", "spaced-line", "  5.3rc1.4  \n")
    write("gui_update_version", "no-version", json.dumps({"min-os-version": "10.14"}))


@seeder
def upstream_configuration():
    write("upstream_configuration", "full", json.dumps(
        {"CABundle": "/etc/ombrix/ca.pem", "CacheLimitBytes": 262144, "RetryDelaySeconds": 10,
         "MaxRetryDelaySeconds": 600}))
    write("upstream_configuration", "wrong-types", json.dumps(
        {"CABundle": 7, "CacheLimitBytes": "big", "RetryDelaySeconds": 1.5, "MaxRetryDelaySeconds": -1}))
    write("upstream_configuration", "short-max", json.dumps({"RetryDelaySeconds": 60, "MaxRetryDelaySeconds": 5}))
    write("upstream_configuration", "not-an-object", json.dumps([1, 2]))


@seeder
def upstream_event_cache():
    # Byte 0 picks the limit; then the cache file as the framework writes it
    # (compact JSON lines with "seq"), also torn, numbered out of order or
    # left unnumbered by hand.
    line = lambda record: json.dumps(record, separators=(",", ":")) + "\n"
    events = [line({"name": "connect", "seq": n, "value": n * 10}) for n in range(1, 6)]
    write("upstream_event_cache", "five", bytes([2]) + "".join(events).encode())
    write("upstream_event_cache", "torn-last", bytes([1]) + ("".join(events[:3]) + events[3][:9]).encode())
    write("upstream_event_cache", "unnumbered", bytes([2]) + (line({"name": "a"}) + line({"name": "b"})).encode())
    write("upstream_event_cache", "out-of-order", bytes([3]) + (line({"seq": 9}) + line({"seq": 4}) +
                                                                 line({"seq": 4})).encode())
    write("upstream_event_cache", "over-limit", bytes([0]) + "".join(
        line({"name": "x" * 300, "seq": n}) for n in range(1, 8)).encode())


@seeder
def sysconfig_dhcp_lease():
    # Byte 0: 0 a string option's text, 1 a dhclient lease file, 2 a
    # systemd-networkd lease.
    dhclient = """lease {
  interface "eth0";
  fixed-address 192.168.1.23;
  option subnet-mask 255.255.255.0;
  option routers 192.168.1.1;
  option domain-name-servers 192.168.1.1, 9.9.9.9;
  option domain-name "home.example";
  renew 4 2024/01/04 10:00:00;
  rebind 4 2024/01/04 13:00:00;
  expire 4 2024/01/04 14:00:00;
}
lease {
  interface "eth0";
  fixed-address 192.168.1.24;
  option routers 192.168.1.254;
  option domain-name-servers 192.168.1.254;
}
"""
    networkd = ("# This is private data. Do not parse.\nADDRESS=192.168.1.23\nNETMASK=255.255.255.0\n"
                "ROUTER=192.168.1.1\nSERVER_ADDRESS=192.168.1.1\nDNS=192.168.1.1 9.9.9.9\n"
                "DOMAINNAME=home.example\n")
    write("sysconfig_dhcp_lease", "domain-name", b"\x00home.example")
    write("sysconfig_dhcp_lease", "dhclient", b"\x01" + dhclient.encode())
    write("sysconfig_dhcp_lease", "networkd", b"\x02" + networkd.encode())


@seeder
def sysconfig_resolv_conf():
    write("sysconfig_resolv_conf", "resolved-stub",
          "# This is /run/systemd/resolve/stub-resolv.conf\nnameserver 127.0.0.53\noptions edns0 trust-ad\n"
          "search home.example\n")
    write("sysconfig_resolv_conf", "two-families", "domain corp.example\nnameserver 10.0.0.2\n"
          "nameserver 2001:db8::53\nnameserver fe80::1%eth0\n")
    write("sysconfig_resolv_conf", "no-servers", "options rotate\n")
    write("sysconfig_resolv_conf", "already-the-tunnels", "nameserver 10.8.0.1\nnameserver fd00::53\n")


def main():
    wanted = sys.argv[1:] or list(SEEDERS)
    for name in wanted:
        SEEDERS[name]()


if __name__ == "__main__":
    main()
