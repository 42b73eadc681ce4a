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


def main():
    wanted = sys.argv[1:] or list(SEEDERS)
    for name in wanted:
        SEEDERS[name]()


if __name__ == "__main__":
    main()
