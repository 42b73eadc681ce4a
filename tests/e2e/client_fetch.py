#!/usr/bin/python3
"""Asks the gateway's service for its line from wherever it runs (the client
namespace of an end-to-end test): prints the line, or "failed: <reason>" with
exit code 1 when no answer came within the bound.

    client_fetch.py ADDRESS PORT [SECONDS]
"""
import socket
import sys

address, port = sys.argv[1], int(sys.argv[2])
limit = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
try:
    with socket.create_connection((address, port), timeout=limit) as connection:
        connection.settimeout(limit)
        data = b""
        while not data.endswith(b"\n"):
            piece = connection.recv(256)
            if not piece:
                break
            data += piece
    print(data.decode(errors="replace").strip())
except OSError as error:
    print("failed: %s" % error)
    sys.exit(1)
