#!/usr/bin/python3
"""HTTPS file server for the download tests, on loopback only.

usage: https_file_server.py CERT KEY LOGFILE [--tls13-only]

Prints "PORT <n>" once it listens. Every request is appended to LOGFILE as
one JSON line (path, User-Agent, Accept-Language). Paths:
  /files/<name>      200 with the body "data of <name>"
  /empty             200 with an empty body
  /missing           404
  /moved             302 to /files/target.png with an HTML page as body
  /stall             headers and half the body, then nothing for a minute
"""
import http.server
import json
import ssl
import sys
import threading
import time

cert, key, log_path = sys.argv[1:4]
tls13_only = "--tls13-only" in sys.argv[4:]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with log_lock, open(log_path, "a") as log:
            log.write(json.dumps({"path": self.path,
                                  "agent": self.headers.get("User-Agent", ""),
                                  "language": self.headers.get("Accept-Language", "")}) + "\n")
        path = self.path
        if path.startswith("/files/"):
            self.send_body(200, ("data of " + path[7:]).encode())
        elif path == "/empty":
            self.send_body(200, b"")
        elif path == "/moved":
            self.send_body(302, b"<html><body>Moved <a href=\"/files/target.png\">here</a></body></html>",
                           [("Location", "/files/target.png"), ("Content-Type", "text/html")])
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 50)
            self.wfile.flush()
            time.sleep(60)
        else:
            self.send_body(404, b"not found")


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
if tls13_only:
    context.minimum_version = ssl.TLSVersion.TLSv1_3
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
