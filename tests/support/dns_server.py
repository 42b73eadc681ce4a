#!/usr/bin/python3
"""A tiny authoritative DNS server for tests (UDP, standard library only).

    dns_server.py ADDRESS PORT [--a NAME=IP]... [--aaaa NAME=IP]...
                  [--delay NAME[/TYPE]=SECONDS]...

Answers A and AAAA questions for the names given (several records per name
keep their order), NXDOMAIN for every other name, and NOERROR without answers
for a known name of the other family. A delayed name is answered only after
its delay, on a thread of its own, so other questions are answered meanwhile;
with a TYPE (A or AAAA) only questions of that type wait.
Prints "ready" once listening and "query NAME TYPE" for every question, so a
test can count what reached the server.
"""
import argparse
import socket
import struct
import sys
import threading
import time

TYPE_A = 1
TYPE_AAAA = 28
TYPE_NAMES = {TYPE_A: "A", TYPE_AAAA: "AAAA"}

out_lock = threading.Lock()


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def read_name(packet, offset):
    labels = []
    while True:
        length = packet[offset]
        offset += 1
        if length == 0:
            return ".".join(labels), offset
        if length & 0xC0:
            raise ValueError("compressed names are not expected in questions")
        labels.append(packet[offset:offset + length].decode("ascii").lower())
        offset += length


def answer(packet, records):
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        raise ValueError("one question expected")
    name, offset = read_name(packet, 12)
    qtype, qclass = struct.unpack("!HH", packet[offset:offset + 4])
    question = packet[12:offset + 4]
    known = name in records
    rcode = 0 if known else 3
    answers = b""
    count = 0
    for rtype, data in records.get(name, []):
        if rtype != qtype:
            continue
        # The question's name by pointer, TTL 60.
        answers += struct.pack("!HHHIH", 0xC00C, rtype, 1, 60, len(data)) + data
        count += 1
    header = struct.pack("!HHHHHH", ident, 0x8400 | (flags & 0x0100) | rcode, 1, count, 0, 0)
    return header + question + answers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("--a", action="append", default=[])
    parser.add_argument("--aaaa", action="append", default=[])
    parser.add_argument("--delay", action="append", default=[])
    args = parser.parse_args()

    records = {}
    for option, rtype, family in ((args.a, TYPE_A, socket.AF_INET), (args.aaaa, TYPE_AAAA, socket.AF_INET6)):
        for item in option:
            name, ip = item.split("=", 1)
            records.setdefault(name.lower(), []).append((rtype, socket.inet_pton(family, ip)))
    delays = {}
    for item in args.delay:
        key, seconds = item.split("=", 1)
        name, _, qtype = key.partition("/")
        delays[(name.lower(), qtype.upper() or None)] = float(seconds)
        records.setdefault(name.lower(), [])

    family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    server = socket.socket(family, socket.SOCK_DGRAM)
    server.bind((args.address, args.port))
    say("ready")

    def handle(packet, peer):
        try:
            name, offset = read_name(packet, 12)
            qtype = struct.unpack("!H", packet[offset:offset + 2])[0]
            type_name = TYPE_NAMES.get(qtype, str(qtype))
            say("query %s %s" % (name, type_name))
            delay = delays.get((name, type_name), delays.get((name, None)))
            if delay is not None:
                time.sleep(delay)
            server.sendto(answer(packet, records), peer)
        except (ValueError, IndexError, struct.error, OSError) as error:
            say("bad query: %s" % error)

    while True:
        packet, peer = server.recvfrom(4096)
        threading.Thread(target=handle, args=(packet, peer), daemon=True).start()


if __name__ == "__main__":
    main()
