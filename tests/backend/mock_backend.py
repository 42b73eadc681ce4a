#!/usr/bin/python3
"""Mock provider backend for tests and the demo.

Serves the backend API ("/vel-prov/0/a/...", "/vel-prov/0/id2", "/vel-data/...")
and the analytics receiver ("/upstream/v2") over HTTPS, requiring a client certificate issued by the test client CA.
Answers come from built-in defaults or from a script file that tests rewrite
while the server runs (see README.md). Every request is appended to
STATE_DIR/requests.jsonl. Standard library only; the openssl CLI signs
client certificates for the credentials requests.
"""
import argparse
import base64
import gzip
import json
import os
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

REASONS = {100: "Continue", 200: "OK", 204: "No Content", 304: "Not Modified", 400: "Bad Request",
           403: "Forbidden", 404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}
MAX_BODY = 1 << 20
# The longest a held answer waits for its release (the client's own request
# time limit is shorter, so a test that never releases it fails, not hangs).
HOLD_LIMIT_S = 120


class State:
    def __init__(self, state_dir, pki_dir):
        self.dir = state_dir
        self.pki = pki_dir
        self.lock = threading.Lock()
        self.calls = {}
        self.connections = 0
        # The common name of the client certificate issued last; the IPsec
        # identity carries it.
        self.issued_cn = "mock-client"

    def script(self):
        path = os.path.join(self.dir, "script.json")
        try:
            with open(path, "rb") as f:
                data = json.load(f)
            return data if isinstance(data, dict) else {}
        except (OSError, ValueError):
            return {}

    def next_answer(self, path):
        routes = self.script().get("routes", {})
        answer = routes.get(path)
        if answer is None:
            # The longest scripted prefix ending in "/" also matches (flags).
            prefixes = [p for p in routes if p.endswith("/") and path.startswith(p)]
            if prefixes:
                answer = routes[max(prefixes, key=len)]
        if answer is None:
            return None
        if isinstance(answer, dict) and "sequence" in answer:
            with self.lock:
                n = self.calls.get(path, 0)
                self.calls[path] = n + 1
            seq = answer["sequence"]
            return seq[min(n, len(seq) - 1)] if seq else None
        return answer

    def subject_cn(self, path, default):
        """The common name the script chooses for what `path` issues."""
        names = self.script().get("subject_cn", {})
        cn = names.get(path) if isinstance(names, dict) else None
        return cn if isinstance(cn, str) and cn else default

    def log(self, record):
        line = json.dumps(record, sort_keys=True) + "\n"
        with self.lock:
            with open(os.path.join(self.dir, "requests.jsonl"), "a") as f:
                f.write(line)


def sign_public_key(pki, public_key_pem, subject):
    """A client certificate for the given public key, from the client CA."""
    with tempfile.TemporaryDirectory() as tmp:
        key_path = os.path.join(tmp, "pub.pem")
        with open(key_path, "w") as f:
            f.write(public_key_pem)
        out = subprocess.run(
            ["openssl", "x509", "-new", "-subj", subject, "-force_pubkey", key_path,
             "-CA", os.path.join(pki, "client-ca.pem"), "-CAkey", os.path.join(pki, "client-ca.key"),
             "-days", "30"], capture_output=True, text=True, timeout=20)
        return out.stdout if out.returncode == 0 else ""


def make_ipsec_identity(pki, cn):
    """An IPsec identity (PKCS#12 from `openssl pkcs12 -export`) for cn,
    issued by the client CA, with a fresh password."""
    password = base64.b16encode(os.urandom(12)).decode()
    with tempfile.TemporaryDirectory() as tmp:
        key, cert, p12 = (os.path.join(tmp, n) for n in ("id.key", "id.pem", "id.p12"))
        steps = [
            ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=" + cn,
             "-out", os.path.join(tmp, "id.csr")],
            ["openssl", "x509", "-req", "-in", os.path.join(tmp, "id.csr"), "-CA", os.path.join(pki, "client-ca.pem"),
             "-CAkey", os.path.join(pki, "client-ca.key"), "-CAcreateserial", "-CAserial", os.path.join(tmp, "serial"),
             "-days", "30", "-out", cert],
            ["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "env:P12_PASS"],
        ]
        env = dict(os.environ, P12_PASS=password)
        for step in steps:
            if subprocess.run(step, capture_output=True, timeout=30, env=env).returncode != 0:
                return password, b""
        with open(p12, "rb") as f:
            return password, f.read()


def default_answer(state, method, path, body):
    """The built-in replies for each API path."""
    if path == "/vel-prov/0/a/config":
        # Every member a site must have, so the engine accepts the list.
        return {"json": {"motd": {}, "config": {}, "sites": [
            {"id": "site-1", "name": "Site One", "rev-id": "1", "dns": "gw1.example.invalid", "continent": "EU",
             "country": "AA", "latitude": 60.0, "longitude": 25.0, "group": "group-1",
             "display-name-short": "One", "display-name-long": "Site One", "display-name-line1": "Site",
             "display-name-line2": "One",
             "vset": {"v2": [{"proto": "udp", "port": 1194}, {"proto": "tcp", "port": 443}]}}],
            "groups": [{"group": "group-1", "display-name": "Group One"}]}}
    if path in ("/vel-prov/0/id2", "/vel-prov/0/a/renew"):
        try:
            request = json.loads(body or b"{}")
            key = request.get("key", "") if isinstance(request, dict) else ""
        except ValueError:
            key = ""
        cn = state.subject_cn(path, "mock-client")
        cert = sign_public_key(state.pki, key, "/CN=" + cn) if key else ""
        if not cert:
            return {"status": 400, "json": {"result": "fail"}}
        with state.lock:
            state.issued_cn = cn
        return {"json": {"client_credentials": {"cert": cert}}}
    if path == "/vel-prov/0/a/client-config":
        # Confirms the revision the client sent, as the real backend does.
        try:
            upload = json.loads(body or b"{}")
            revision = upload.get("configRevision", "1") if isinstance(upload, dict) else "1"
        except ValueError:
            revision = "1"
        return {"json": {"result": "ok", "configRevision": revision}}
    if path == "/vel-prov/0/a/client-status":
        return {"json": {"result": "ok", "now": int(time.time())}}
    if path == "/vel-data/health":
        return {"json": {"result": "ok"}}
    if path == "/vel-prov/0/a/protection-log-config":
        # The backend says whether it collects the log now: what the client
        # asked for ({"enabled": "on"} or "off"; a delete leaves it off).
        try:
            asked = json.loads(body or b"{}")
        except ValueError:
            asked = {}
        enabled = asked.get("enabled") if isinstance(asked, dict) else None
        return {"json": {"result": "ok", "enabled": enabled if enabled in ("on", "off") else "off"}}
    if path == "/vel-prov/0/a/protection-log":
        # An empty log: "next" is the backend time the client asks from next
        # time, a number and never 0, else the client refuses the reply.
        now = int(time.time())
        return {"json": {"trackingBlocks": {}, "trackingCookies": {}, "unsafeBlocks": {}, "referers": [],
                         "next": now, "now": now}}
    if path == "/vel-prov/0/a/ios-id":
        # The identity carries the common name of the client certificate
        # this backend issued last; the local identifier names it before the "@".
        with state.lock:
            issued = state.issued_cn
        cn = state.subject_cn(path, issued)
        password, archive = make_ipsec_identity(state.pki, cn)
        if not archive:
            return {"status": 500, "json": {"result": "fail"}}
        return {"json": {"identity-data": base64.b64encode(archive).decode(), "password": password,
                         "local-identifier": cn + "@ipsec.mock.invalid"}}
    if path == "/upstream/v2":
        # The analytics receiver: a POST of {"source": ..., "batch": [events]}.
        try:
            upload = json.loads(body or b"null")
        except ValueError:
            upload = None
        if method != "POST" or not isinstance(upload, dict) or not isinstance(upload.get("batch"), list) \
                or not all(isinstance(e, dict) for e in upload["batch"]):
            return {"status": 400, "json": {"result": "fail", "reason": "not-a-batch"}}
        return {"json": {"result": "ok", "received": len(upload["batch"])}}
    if path.startswith("/vel-data/0/flags/"):
        return {"body_b64": base64.b64encode(b"\x89PNG\r\n\x1a\nmock-flag").decode(),
                "headers": {"Content-Type": "image/png", "ETag": '"flag-1"', "Cache-Control": "max-age=3600"}}
    return {"status": 404, "json": {"result": "fail", "reason": "unknown-path"}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MockBackend"

    def log_message(self, fmt, *args):  # quiet; requests.jsonl is the log
        pass

    def setup(self):
        # The handshake runs here, on the connection's own thread, so a slow
        # or failing client never holds up the accept loop.
        self.request.settimeout(10)
        self.request.do_handshake()
        self.request.settimeout(None)
        super().setup()
        with self.server.state.lock:
            self.server.state.connections += 1
            self.connection_id = self.server.state.connections

    def do_GET(self):
        self.handle_api("GET")

    def do_POST(self):
        self.handle_api("POST")

    def handle_api(self, method):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.send_raw(413, b"", {}, close=True)
            return
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        subject = ""
        try:
            peer = self.connection.getpeercert()
            if peer:
                subject = ",".join("%s=%s" % kv for rdn in peer.get("subject", ()) for kv in rdn)
        except (AttributeError, ValueError):
            pass
        state.log({"method": method, "path": parts.path, "query": parts.query,
                   "headers": {k: v for k, v in self.headers.items()},
                   "body": body.decode("utf-8", "replace"), "client_subject": subject,
                   "connection": self.connection_id, "time": time.time()})
        answer = state.next_answer(parts.path)
        if answer is None:
            answer = default_answer(state, method, parts.path, body)
        elif answer.get("default"):
            # The built-in answer, only later (a test acts in between).
            answer = dict(default_answer(state, method, parts.path, body), delay_ms=answer.get("delay_ms", 0))
        delay = answer.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        hold = answer.get("hold_until")
        if hold:
            # The answer stays on its way until the test makes the named file
            # in the state folder: the client acts while it is held.
            release = os.path.join(state.dir, os.path.basename(hold))
            deadline = time.monotonic() + HOLD_LIMIT_S
            while not os.path.exists(release) and time.monotonic() < deadline:
                time.sleep(0.02)
        if answer.get("drop"):
            self.close_connection = True
            return
        if "json" in answer:
            payload = json.dumps(answer["json"]).encode()
            content_type = "application/json"
        elif "body_b64" in answer:
            payload = base64.b64decode(answer["body_b64"])
            content_type = "application/octet-stream"
        else:
            payload = answer.get("body", "").encode()
            content_type = "text/plain"
        headers = {"Content-Type": content_type}
        headers.update(answer.get("headers", {}))
        if answer.get("gzip") and "gzip" in (self.headers.get("Accept-Encoding") or ""):
            payload = gzip.compress(payload)
            headers["Content-Encoding"] = "gzip"
        if answer.get("interim_100"):
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        self.send_raw(answer.get("status", 200), payload, headers, close=answer.get("close", False),
                      reason=None if answer.get("no_reason") else REASONS.get(answer.get("status", 200), "Status"))

    def send_raw(self, status, payload, headers, close=False, reason="OK"):
        head = "HTTP/1.1 %d%s\r\n" % (status, "" if reason is None else " " + reason)
        if status in (204, 304):
            payload = b""
        else:
            headers = dict(headers)
            headers["Content-Length"] = str(len(payload))
        if close:
            headers["Connection"] = "close"
            self.close_connection = True
        for name, value in headers.items():
            head += "%s: %s\r\n" % (name, value)
        self.wfile.write(head.encode("latin-1") + b"\r\n" + payload)
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Refused handshakes are expected in tests; keep stderr for real faults.
        err = sys.exc_info()[1]
        if not isinstance(err, (ssl.SSLError, ConnectionError, TimeoutError, OSError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--pki", help="folder made by make_pki.sh (default: STATE_DIR/pki, made when missing)")
    parser.add_argument("--server-cert", default="server", help="certificate name in the PKI folder")
    parser.add_argument("--no-client-cert", action="store_true", help="do not ask for a client certificate")
    parser.add_argument("--optional-client-cert", action="store_true",
                        help="ask for a client certificate but also serve clients without one")
    parser.add_argument("--tls-max", choices=["1.1", "1.2", "1.3"], help="highest TLS version offered")
    args = parser.parse_args()

    os.makedirs(args.state_dir, exist_ok=True)
    # Scratch files of the certificates made on request go with the state
    # folder, which the test removes: the backend is often ended by a signal
    # in the middle of a request, which leaves no time for a clean-up.
    tempfile.tempdir = os.path.join(args.state_dir, "tmp")
    os.makedirs(tempfile.tempdir, exist_ok=True)
    pki = args.pki or os.path.join(args.state_dir, "pki")
    if not os.path.exists(os.path.join(pki, "ca.pem")):
        subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_pki.sh"), pki], check=True)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, args.server_cert + ".pem"), os.path.join(pki, args.server_cert + ".key"))
    if args.tls_max == "1.1":
        # Old protocol versions need the lowest security level to be offered at all.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    elif args.tls_max == "1.2":
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    if not args.no_client_cert:
        # Optional: a client's first request (for its certificate) comes
        # without one, the later ones with it, all on one backend.
        context.verify_mode = ssl.CERT_OPTIONAL if args.optional_client_cert else ssl.CERT_REQUIRED
        context.load_verify_locations(os.path.join(pki, "client-ca.pem"))

    server = Server((args.bind, args.port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.state = State(args.state_dir, pki)
    port = server.server_address[1]
    with open(os.path.join(args.state_dir, "port"), "w") as f:
        f.write("%d\n" % port)
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
