#!/usr/bin/python3
"""One probe endpoint for the captive-portal tests: answers every GET with
the given status and body (a 302 also carries a Location), or, with --hold,
never answers. Prints "ready" once listening and "request <path>
host=<Host header>" for every request it reads."""
import argparse
import http.server
import socket
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--body", default="")
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    release = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            print("request %s host=%s" % (self.path, self.headers.get("Host", "")), flush=True)
            if args.hold:
                release.wait()
                return
            body = args.body.encode() if args.status not in (204, 304) else b""
            self.send_response(args.status)
            if args.status == 302:
                self.send_header("Location", "http://portal.invalid/login")
            if args.status not in (204, 304):
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    class Server(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
        daemon_threads = True

    server = Server((args.bind, args.port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
