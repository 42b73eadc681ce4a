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
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xpc_frames  # noqa: E402


def child(sock):
    kinds, _, partial = xpc_frames.read_frames(sock, 10)
    # One write, so the line cannot mix with the client's own lines.
    os.write(1, ("child: frames [%s]%s\n" % (", ".join(kinds), " +partial" if partial else "")).encode())


def main():
    path, selector, arguments, program = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    try:
        sock.sendall(xpc_frames.call_frame(selector, arguments))
    except OSError:
        pass  # judged and refused before it could write: the child sees the end
    if os.fork() == 0:
        child(sock)
        os._exit(0)
    # Python's sockets are not inherited across exec: only the child keeps
    # this one.
    os.execv(program, [program] + sys.argv[5:])


main()
