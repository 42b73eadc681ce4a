#!/usr/bin/python3
"""Scripted HTTP peers for the C library's HTTP tests (standard library only).

Server mode answers each request by its target from a routes file and
records the request head exactly as it arrived:

  http_peer.py server --routes routes.json --log requests.jsonl
               [--host 127.0.0.1] [--tls CERT KEY [--handshake-delay S]]

  routes.json: {"/path": [action, ...], ...}; an action is one of
    {"send": text}                       bytes as latin-1 text
    {"repeat": text, "count": n}         text n times
    {"drip": text, "count": n, "interval": s}
                                         text n times, one every s seconds
    {"sleep": s}
    {"drain": n}                         read n more bytes of the request
    {"unwrap": true}                     TLS: send the close notification
  After the actions the connection closes. Unknown targets get a 404.

Proxy mode forwards absolute-URL requests and CONNECT tunnels to the
backends named in its configuration, optionally demanding Basic
credentials, and records every request head it receives:

  http_peer.py proxy --config proxy.json --log requests.jsonl [--host ...]

  proxy.json: {"map": {"host:port": ["127.0.0.1", port], ...},
               "user": u, "password": p}       (no user: no authentication)

Each peer prints "port N" once it listens. Records are JSON lines
{"raw": head as latin-1 text}, written before the answer goes out.
"""
import argparse
import base64
import json
import socket
import socketserver
import ssl
import sys
import threading
import time

HEAD_LIMIT = 1 << 16


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > HEAD_LIMIT:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.path = path

    def record(self, head):
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"raw": head.decode("latin-1")}) + "\n")
                log.flush()


def header_value(head, name):
    for line in head.decode("latin-1").split("\r\n")[1:]:
        key, sep, value = line.partition(":")
        if sep and key.strip().lower() == name.lower():
            return value.strip()
    return None


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    def pump(src, dst):
        try:
            while True:
                chunk = src.recv(65536)
                if not chunk:
                    break
                dst.sendall(chunk)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(30)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(args, handler):
    Server.address_family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    server = Server((args.host, 0), handler)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


def server_mode(args):
    routes = json.load(open(args.routes, encoding="utf-8"))
    recorder = Recorder(args.log)
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            sock = self.request
            if context:
                time.sleep(args.handshake_delay)
                try:
                    sock = context.wrap_socket(sock, server_side=True)
                except (ssl.SSLError, OSError):
                    return
            got = read_head(sock)
            if got is None:
                return
            head, rest = got
            recorder.record(head)
            target = head.split(b" ")[1].decode("latin-1") if head.count(b" ") >= 2 else ""
            actions = routes.get(target, [{"send": "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"}])
            try:
                for action in actions:
                    if "send" in action:
                        sock.sendall(action["send"].encode("latin-1"))
                    elif "repeat" in action:
                        sock.sendall(action["repeat"].encode("latin-1") * action["count"])
                    elif "drip" in action:
                        for _ in range(action["count"]):
                            sock.sendall(action["drip"].encode("latin-1"))
                            time.sleep(action["interval"])
                    elif "sleep" in action:
                        time.sleep(action["sleep"])
                    elif "drain" in action:
                        left = action["drain"] - len(rest)
                        while left > 0:
                            chunk = sock.recv(min(left, 1 << 16))
                            if not chunk:
                                break
                            left -= len(chunk)
                    elif "unwrap" in action:
                        sock = sock.unwrap()
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    serve(args, Handler)


def proxy_mode(args):
    config = json.load(open(args.config, encoding="utf-8"))
    recorder = Recorder(args.log)
    routes = config.get("map", {})
    user = config.get("user")
    expected = None
    if user is not None:
        expected = "Basic " + base64.b64encode(
            (user + ":" + config.get("password", "")).encode()).decode()

    class Handler(socketserver.BaseRequestHandler):
        def answer(self, text):
            self.request.sendall(text.encode("latin-1"))

        def handle(self):
            got = read_head(self.request)
            if got is None:
                return
            head, rest = got
            recorder.record(head)
            if expected is not None and header_value(head, "Proxy-Authorization") != expected:
                self.answer("HTTP/1.0 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"test\"\r\n"
                            "Content-Length: 5\r\n\r\ndeny\n")
                return
            method, target = head.split(b" ")[0:2]
            method, target = method.decode("latin-1"), target.decode("latin-1")
            if method == "CONNECT":
                authority, path = target, None
            elif target.startswith("http://"):
                rest_of_url = target[len("http://"):]
                authority, slash, tail = rest_of_url.partition("/")
                path = slash + tail if slash else "/"
                if ":" not in authority.rsplit("]", 1)[-1]:
                    authority += ":80"
            else:
                self.answer("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
                return
            backend = routes.get(authority)
            if backend is None:
                self.answer("HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection((backend[0], backend[1]), timeout=30)
            if method == "CONNECT":
                self.answer("HTTP/1.0 200 Connection established\r\n\r\n")
            else:
                # Origin form for the server, the proxy's credentials dropped.
                lines = head.decode("latin-1").split("\r\n")
                first = lines[0].split(" ")
                kept = [l for l in lines[1:] if not l.lower().startswith("proxy-authorization:")]
                upstream.sendall((" ".join([first[0], path] + first[2:]) + "\r\n" +
                                  "\r\n".join(kept)).encode("latin-1"))
            if rest:
                upstream.sendall(rest)
            relay(self.request, upstream)
            upstream.close()

    serve(args, Handler)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["server", "proxy"])
    parser.add_argument("--routes")
    parser.add_argument("--config")
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--handshake-delay", type=float, default=0)
    args = parser.parse_args()
    if args.mode == "server":
        server_mode(args)
    else:
        proxy_mode(args)


if __name__ == "__main__":
    sys.exit(main())
