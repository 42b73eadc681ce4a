#!/usr/bin/python3
"""Asks one DNS server straight (over UDP, not through the system's resolver)
for the A records of a name, from wherever it runs (the client namespace of
an end-to-end test): prints the addresses, one per line, or
"failed: <reason>" with exit code 1 when no answer came within the bound.

    client_dns_query.py SERVER NAME [SECONDS] [SOURCE_PORT]

With SOURCE_PORT the question leaves from that port, as an ephemeral port
that comes round again would.
"""
import os
import socket
import struct
import sys
import time

server, name = sys.argv[1], sys.argv[2]
limit = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
source_port = int(sys.argv[4]) if len(sys.argv) > 4 else 0


def question(ident):
    labels = b"".join(bytes([len(part)]) + part.encode("ascii") for part in name.rstrip(".").split("."))
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + labels + b"\0" + struct.pack("!HH", 1, 1)


def skip_name(packet, offset):
    while True:
        length = packet[offset]
        if length & 0xC0:
            return offset + 2
        offset += 1 + length
        if length == 0:
            return offset


def addresses(packet, ident):
    got, flags, qdcount, ancount = struct.unpack("!HHHH", packet[:8])
    if got != ident or not flags & 0x8000:
        return None
    offset = 12
    for _ in range(qdcount):
        offset = skip_name(packet, offset) + 4
    found = []
    for _ in range(ancount):
        offset = skip_name(packet, offset)
        rtype, _, _, length = struct.unpack("!HHIH", packet[offset:offset + 10])
        offset += 10
        if rtype == 1 and length == 4:
            found.append(socket.inet_ntoa(packet[offset:offset + 4]))
        offset += length
    return found


ident = struct.unpack("!H", os.urandom(2))[0]
deadline = time.monotonic() + limit
try:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        if source_port:
            sock.bind(("", source_port))
        sock.sendto(question(ident), (server, 53))
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise OSError("no answer within %s s" % limit)
            sock.settimeout(left)
            packet, _ = sock.recvfrom(4096)
            found = addresses(packet, ident)
            if found is not None:
                break
    for address in found:
        print(address)
except OSError as error:
    print("failed: %s" % error)
    sys.exit(1)
