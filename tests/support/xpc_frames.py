"""The frames of the system's cross-process calls, for python3 fixtures that
speak to its services over a raw socket: a 4-byte big-endian length, then a
CBOR map with the kind, the call id, the selector and the arguments.

Arguments are JSON values; {"bytes": text} stands for a byte string."""
import socket
import struct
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


def call_frame(selector, arguments, call_id=1):
    """A whole frame of a call with a reply."""
    payload = encode({"args": arguments, "id": call_id, "kind": "call", "selector": selector})
    return struct.pack(">I", len(payload)) + payload


def read_frames(sock, seconds, stop_at_answer=True, stop_after=None):
    """Reads frames until the other side closes the socket, `seconds` pass,
    an answer (reply or error) came (with stop_at_answer) or `stop_after`
    frames came. Returns (kinds in order, True when it was closed, True when
    bytes of an unfinished frame were left)."""
    sock.settimeout(0.2)
    received = b""
    kinds = []
    closed = False
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            closed = True
            break
        if not chunk:
            closed = True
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
        if stop_at_answer and ("reply" in kinds or "error" in kinds):
            break
        if stop_after is not None and len(kinds) >= stop_after:
            break
    return kinds, closed, bool(received)
