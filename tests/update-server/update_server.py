#!/usr/bin/python3
"""A fake update server for the update transport's tests (standard library
only), on 127.0.0.1.

  update_server.py --scenario scenario.json --log requests.jsonl
                   [--tls CERT KEY]

The scenario file is read again for every request, so a test may change it
between requests:

  {"/base/u;t=beta;stable": {"status": 200,
                             "headers": {"Retry-After": "5"},
                             "body": "{...}",
                             "delay": 0.5},
   ...}

"delay" holds the answer back by that many seconds. For archives and other
binary bodies an answer may instead name a file and shape its delivery:

  {"status": 200, "file": "/tmp/.../archive",
   "range": "honour",    # a "Range: bytes=N-" request gets 206 and the rest;
                         # "misplace": 206 whose Content-Range starts one
                         # byte later than asked; absent: Range is ignored
   "drip": true,         # the body goes out one byte per write
   "cut": 1234,          # Content-Length as for the whole body, but the
                         # connection closes after this many body bytes
   "tail": 1099511627776,  # this many zero bytes follow the file, without a
                         # Content-Length: the body ends when the client
                         # goes away (a stream that, to it, never ends)
   "trickle": 0.5}       # the whole answer (status line, headers and body)
                         # goes out one byte every this many seconds, until
                         # it is out or the client goes away

A target not in the table gets 404. Every request is recorded before the
answer goes out, as one JSON line: {"line": request line, "headers":
[[name, value], ...]}. The server prints "port N" once it listens.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"line": self.requestline,
                                          "headers": list(self.headers.items())}) + "\n")
            with open(args.scenario, encoding="utf-8") as f:
                scenario = json.load(f)
            answer = scenario.get(self.path, {"status": 404, "body": ""})
            time.sleep(answer.get("delay", 0))
            if "file" in answer:
                with open(answer["file"], "rb") as f:
                    body = f.read()
            else:
                body = answer.get("body", "").encode("utf-8")
            status = answer.get("status", 200)
            headers = dict(answer.get("headers", {}))
            wanted = self.headers.get("Range", "")
            mode = answer.get("range")
            if mode and status == 200 and wanted.startswith("bytes=") and wanted.endswith("-"):
                start = int(wanted[len("bytes="):-1])
                shown = start + 1 if mode == "misplace" else start
                headers["Content-Range"] = "bytes %d-%d/%d" % (shown, len(body) - 1, len(body))
                body = body[shown:]
                status = 206
            if answer.get("trickle"):
                self.trickle(status, headers, body, answer["trickle"])
                return
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            tail = answer.get("tail", 0)
            if not tail:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if "cut" in answer:
                body = body[:answer["cut"]]
            if answer.get("drip"):
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
            else:
                self.wfile.write(body)
            if "cut" in answer:
                self.wfile.flush()
                self.close_connection = True
            if tail:
                self.close_connection = True
                zeros = bytes(65536)
                try:
                    while tail > 0:
                        self.wfile.write(zeros[:min(tail, len(zeros))])
                        tail -= len(zeros)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        def trickle(self, status, headers, body, interval):
            head = "HTTP/1.0 %d %s\r\n" % (status, self.responses.get(status, ("",))[0])
            headers["Content-Length"] = str(len(body))
            head += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
            whole = head.encode("latin-1") + body
            self.close_connection = True
            try:
                for i in range(len(whole)):
                    self.wfile.write(whole[i:i + 1])
                    self.wfile.flush()
                    time.sleep(interval)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, format, *arguments):
            pass

    Handler.disable_nagle_algorithm = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
