#!/usr/bin/python3
"""A LAN peer of the update transport's "LEC2" protocol for its tests
(standard library only): a UDP socket that answers find-servers queries
(type 10) and session opens (type 20) as a scenario says, and an HTTP server
that serves "LUMO2AR1" archives of PLAIN entries from a version folder.

  lanecho_peer.py --config config.json --log events.jsonl

  {"bind": "127.0.0.1",            # UDP and HTTP address ("0.0.0.0" for
                                   # broadcasts)
   "series": "stable", "version": 2,
   "tree": "/tmp/.../v2", "header": "/tmp/.../header.json",
   "replies": {"silent": false,    # count queries, answer nothing
               "version": 0,       # announce another version (0: try later)
               "series": "stableX",  # announce another series name
               "twice": false,     # answer every query twice, new cookie each
               "extra": "xx",      # bytes appended to every reply
               "session_cookie": "00",  # hexadecimal cookie of session replies
               "session_from": "127.0.0.2",  # send session replies from there
               "http_port": 0},    # announce this HTTP port
   "serve": {"encoding": "BZIP2",  # entry tag of the served entries
             "grow": "<digest>",   # that file one byte longer
             "damage": "<digest>"}}  # that file with its first byte changed

An archive request "/LEC2?cookie=<hex>&h0=<digest>&h1=..." gets the files
named by the "h" items, or every file of the header (each content once) when
there is none. Prints "udp N" and "http M" once both listen; every datagram
and every HTTP request is logged as a JSON line.
"""
import argparse
import bz2
import http.server
import json
import os
import socket
import struct
import sys
import threading
import urllib.parse

MAGIC = b"LEC2"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    replies = config.get("replies", {})
    serve = config.get("serve", {})
    lock = threading.Lock()

    def log(record):
        with lock:
            with open(args.log, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")

    with open(config["header"], encoding="utf-8") as f:
        header = json.load(f)

    def content(record):
        path = os.path.join(config["tree"], *(record.get("path", []) + [record["filename"]]))
        with open(path, "rb") as f:
            data = f.read()
        if serve.get("grow") == record["sha256"]:
            data += b"!"
        if serve.get("damage") == record["sha256"] and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        return data

    def archive(digests):
        records = {}
        for record in header["files"]:
            records.setdefault(record["sha256"], record)
        wanted = digests if digests else list(records)
        tag = serve.get("encoding", "PLAIN").encode("ascii").ljust(8, b"\0")
        out = b""
        for digest in wanted:
            data = content(records[digest])
            if tag.startswith(b"BZIP2"):
                data = bz2.compress(data)
            name = digest.encode("ascii")
            out += b"LUMO2AR1" + struct.pack(">q", len(data)) + tag + struct.pack(">I", len(name)) + name + data
        return out

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            log({"http": self.path})
            url = urllib.parse.urlparse(self.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path != "/LEC2" or "cookie" not in query:
                self.send_error(404)
                return
            digests = [query["h%d" % i][0] for i in range(16) if "h%d" % i in query]
            body = archive(digests)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *arguments):
            pass

    web = http.server.ThreadingHTTPServer((config.get("bind", "127.0.0.1"), 0), Handler)
    web.daemon_threads = True
    threading.Thread(target=web.serve_forever, daemon=True).start()

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.bind((config.get("bind", "127.0.0.1"), config.get("udp_port", 0)))
    print("udp", udp.getsockname()[1], flush=True)
    print("http", web.server_address[1], flush=True)

    extra = replies.get("extra", "").encode("latin-1")
    series = replies.get("series", config["series"]).encode("utf-8")
    version = replies.get("version", config["version"])
    http_port = replies.get("http_port", web.server_address[1])
    while True:
        packet, sender = udp.recvfrom(2048)
        kind = packet[4] if len(packet) > 4 and packet[:4] == MAGIC else -1
        log({"udp": kind, "length": len(packet), "from": sender[0]})
        if replies.get("silent"):
            continue
        if kind == 10:
            for _ in range(2 if replies.get("twice") else 1):
                cookie = os.urandom(16)
                reply = (MAGIC + bytes([100]) + struct.pack(">I", len(series)) + series + struct.pack(">q", version)
                         + bytes([1]) + struct.pack(">I", len(cookie)) + cookie + extra)
                log({"cookie": cookie.hex()})
                udp.sendto(reply, sender)
        elif kind == 20:
            n = struct.unpack(">I", packet[5:9])[0]
            c = struct.unpack(">I", packet[17 + n:21 + n])[0]
            cookie = packet[21 + n:21 + n + c]
            if "session_cookie" in replies:
                cookie = bytes.fromhex(replies["session_cookie"])
            reply = MAGIC + bytes([120]) + struct.pack(">I", http_port) + struct.pack(">I", len(cookie)) + cookie + extra
            if "session_from" in replies:
                other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                other.bind((replies["session_from"], 0))
                other.sendto(reply, sender)
                other.close()
            else:
                udp.sendto(reply, sender)


if __name__ == "__main__":
    sys.exit(main())
