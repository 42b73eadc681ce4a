"""Connects to an anonymous listener, forks a child that keeps the socket,
and turns itself into the signed client program, which is what the listener
then finds when it checks who connected.

    fork_exec_peer.py <socket name> <client program> <client args...>

The child waits for the listener's hello, as a client of ours does, then
sends a call ("ping:reply:") over the inherited socket and prints
"child: answered" when a reply frame comes back, or "child: closed" when the
listener closes the socket instead (within 10 seconds)."""
import os
import socket
import struct
import sys


def text(s):
    b = s.encode()
    assert len(b) < 24
    return bytes([0x60 | len(b)]) + b


def call_frame():
    # {"args": [], "id": 1, "kind": "call", "selector": "ping:reply:"}
    payload = (bytes([0xa4]) + text("args") + bytes([0x80]) + text("id") + bytes([0x01])
               + text("kind") + text("call") + text("selector") + text("ping:reply:"))
    return struct.pack(">I", len(payload)) + payload


def read_frame(s):
    """One whole frame (the hello), or b"" when the socket closes first."""
    data = b""
    while len(data) < 4 or len(data) < 4 + struct.unpack(">I", data[:4])[0]:
        chunk = s.recv(4096)
        if not chunk:
            return b""
        data += chunk
    return data


def main():
    name, client = sys.argv[1], sys.argv[2]
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("\0" + name)
    if os.fork() == 0:
        s.settimeout(10)
        try:
            answer = read_frame(s)
            if answer:
                s.sendall(call_frame())
                answer = s.recv(4096)
        except socket.timeout:
            answer = None
        except (ConnectionResetError, BrokenPipeError):
            answer = b""
        print("child: " + ("answered" if answer else "closed" if answer == b"" else "no answer"), flush=True)
        os._exit(0)
    # Python's sockets are not inherited across exec: only the child keeps it.
    os.execv(client, [client] + sys.argv[3:])


main()
