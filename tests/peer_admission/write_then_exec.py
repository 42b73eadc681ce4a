"""An unsigned process that writes a whole call on a fresh connection, forks
a child that keeps the socket, and then turns itself into a signed client
program (which makes connections of its own and knows nothing of this one).
Whoever checks the connection's process after the exec finds the signed
program, although the call on the socket was written before it.

    write_then_exec.py <socket path> <selector> <json array of arguments>
                       <client program> <client args...>

Arguments are JSON values; {"bytes": text} stands for a byte string.
The child reads what comes back on the socket until the other side closes
it, a reply or error frame arrives, or 10 seconds pass, and prints one line:
"child: frames <kinds>" with the kinds of the frames it received in order
(e.g. "child: frames []"), "+partial" when bytes of an unfinished frame
came too. A server that refuses the connection before the call is written
ends the write; the child and the client run all the same."""
import json
import os
import socket
import struct
import sys
import time


def head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for info, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if value < 1 << (8 * size):
            return bytes([major << 5 | info]) + value.to_bytes(size, "big")
    raise ValueError("value too large")


def encode(value):
    if value is None:
        return b"\xf6"
    if value is True:
        return b"\xf5"
    if value is False:
        return b"\xf4"
    if isinstance(value, int):
        return head(0, value) if value >= 0 else head(1, -1 - value)
    if isinstance(value, str):
        data = value.encode()
        return head(3, len(data)) + data
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(encode(v) for v in value)
    if isinstance(value, dict) and set(value) == {"bytes"}:
        data = value["bytes"].encode()
        return head(2, len(data)) + data
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(encode(k) + encode(v) for k, v in sorted(value.items()))
    raise ValueError("cannot encode %r" % (value,))


def decode(data, at):
    """One CBOR item at `at`: (value, next offset); byte strings come back as bytes."""
    first = data[at]
    major, info = first >> 5, first & 31
    at += 1
    if info < 24:
        arg = info
    elif info <= 27:
        size = 1 << (info - 24)
        arg = int.from_bytes(data[at:at + size], "big")
        at += size
    else:
        raise ValueError("unsupported item")
    if major == 0:
        return arg, at
    if major == 1:
        return -1 - arg, at
    if major in (2, 3):
        chunk = data[at:at + arg]
        return (chunk if major == 2 else chunk.decode()), at + arg
    if major == 4:
        items = []
        for _ in range(arg):
            item, at = decode(data, at)
            items.append(item)
        return items, at
    if major == 5:
        entries = {}
        for _ in range(arg):
            key, at = decode(data, at)
            entries[key], at = decode(data, at)
        return entries, at
    if major == 6:
        return decode(data, at)
    return {20: False, 21: True, 22: None}.get(arg), at


def child(sock):
    sock.settimeout(1)
    received = b""
    kinds = []
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        received += chunk
        while len(received) >= 4:
            size = struct.unpack(">I", received[:4])[0]
            if len(received) < 4 + size:
                break
            payload, received = received[4:4 + size], received[4 + size:]
            try:
                kinds.append(str(decode(payload, 0)[0].get("kind")))
            except (ValueError, IndexError, AttributeError, UnicodeDecodeError):
                kinds.append("malformed")
        if "reply" in kinds or "error" in kinds:
            break
    # One write, so the line cannot mix with the client's own lines.
    os.write(1, ("child: frames [%s]%s\n" % (", ".join(kinds), " +partial" if received else "")).encode())


def main():
    path, selector, arguments, program = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4]
    payload = encode({"args": arguments, "id": 1, "kind": "call", "selector": selector})
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    try:
        sock.sendall(struct.pack(">I", len(payload)) + payload)
    except OSError:
        pass  # judged and refused before it could write: the child sees the end
    if os.fork() == 0:
        child(sock)
        os._exit(0)
    # Python's sockets are not inherited across exec: only the child keeps
    # this one.
    os.execv(program, [program] + sys.argv[5:])


main()
