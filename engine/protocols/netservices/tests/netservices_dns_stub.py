#!/usr/bin/python3
"""A small DNS server over UDP for the resolver and captive-portal tests.

Answers A and AAAA questions from the records given on the command line,
with an empty answer for a known name without a record of the asked type
and NXDOMAIN for any other name. With --silent it reads every question and
never answers; with --silent-name NAME only the questions for NAME go
unanswered. Prints "ready" once bound and "query <name> <type>" for
every question it reads.
"""
import argparse
import ipaddress
import socket
import struct
import sys

TYPE_A = 1
TYPE_AAAA = 28


def parse_question(data):
    labels = []
    pos = 12
    while True:
        length = data[pos]
        pos += 1
        if length == 0:
            break
        labels.append(data[pos:pos + length].decode("ascii", "replace"))
        pos += length
    qtype, qclass = struct.unpack("!HH", data[pos:pos + 4])
    return ".".join(labels).lower(), qtype, data[12:pos + 4]


def answer(data, records):
    (qid, flags) = struct.unpack("!HH", data[:4])
    name, qtype, question = parse_question(data)
    found = [a for (n, t, a) in records if n == name and t == qtype]
    known = any(n == name for (n, _, _) in records)
    rcode = 0 if known else 3
    out_flags = 0x8000 | (flags & 0x0100) | 0x0080 | rcode
    header = struct.pack("!HHHHHH", qid, out_flags, 1, len(found), 0, 0)
    body = b""
    for address in found:
        rdata = ipaddress.ip_address(address).packed
        body += struct.pack("!HHHIH", 0xC00C, qtype, 1, 60, len(rdata)) + rdata
    return header + question + body, name, qtype


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--a", action="append", default=[], help="NAME=IPV4")
    parser.add_argument("--aaaa", action="append", default=[], help="NAME=IPV6")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--silent-name", action="append", default=[], help="never answer for NAME")
    args = parser.parse_args()
    records = []
    for kind, entries in ((TYPE_A, args.a), (TYPE_AAAA, args.aaaa)):
        for entry in entries:
            name, address = entry.split("=", 1)
            records.append((name.lower(), kind, address))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.bind, args.port))
    print("ready", flush=True)
    while True:
        data, peer = sock.recvfrom(4096)
        if len(data) < 12:
            continue
        try:
            reply, name, qtype = answer(data, records)
        except (IndexError, struct.error):
            continue
        print("query %s %d" % (name, qtype), flush=True)
        if not args.silent and name not in [n.lower() for n in args.silent_name]:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    sys.exit(main())
