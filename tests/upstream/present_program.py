"""A program that is not the product's, run by the agent's own user, that
closes itself to its user's other processes (as the product's clients do)
and then shows the agent a signed program it does not run: one byte
carrying a descriptor of that program, before anything else.

    present_program.py <agent socket> <signed program> <marker>

Prints "presenter: admitted" once the agent greeted it, and then sends an
opt-in action event whose context carries <marker> ("presenter: sent");
"presenter: not admitted [<kinds>]" when the agent closed the connection
without a greeting."""
import ctypes
import os
import socket
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xpc_frames  # noqa: E402

PR_SET_DUMPABLE = 4


def one_way_frame(selector, arguments):
    payload = xpc_frames.encode({"args": arguments, "id": 1, "kind": "one-way", "selector": selector})
    return struct.pack(">I", len(payload)) + payload


def main():
    where, program, marker = sys.argv[1:4]
    ctypes.CDLL(None).prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(where)
    shown = os.open(program, os.O_RDONLY)
    try:
        sock.sendmsg([b"E"], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("i", shown))])
    except OSError:
        pass  # the agent may have closed the connection already
    kinds, _, _ = xpc_frames.read_frames(sock, 15, stop_at_answer=False, stop_after=1)
    if kinds != ["hello"]:
        print("presenter: not admitted [%s]" % ", ".join(kinds), flush=True)
        return 0
    print("presenter: admitted", flush=True)
    sock.sendall(one_way_frame("trackApplicationActionEvent:context:appDataVersion:appData:errorData:",
                               ["optin", {"m": marker}, "", None, None]))
    print("presenter: sent", flush=True)
    xpc_frames.read_frames(sock, 2)
    return 0


sys.exit(main())
