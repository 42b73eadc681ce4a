"""A connection admitted for one process, written on by another process that
took over that process's pid after it ended.

    take_over_pid.py [--wait-for-close] <socket> <selector> <json array of
                     arguments> <program> <program args...>

<socket> is a path, or "@name" for an abstract name. The process connects,
forks a child that keeps the socket (it prints "child: pid <its pid>" and
leaves the process group), and execs <program> (a signed client,
which the service then admits for this connection: it is the program the
process runs when the service looks). The child reads the service's hello and
prints "child: admitted" (or "child: not admitted" and ends). The test then
ends the program and reaps it.

With --wait-for-close the child waits (at most 20 s) for the service to close
the connection and prints "child: connection closed" or "child: connection
open". Then it makes a new process with the program's pid (clone3 with
set_tid: needs CAP_SYS_ADMIN or CAP_CHECKPOINT_RESTORE), which writes the call
on the kept socket, prints "taken: pid <pid> wrote" (or "taken: pid <pid>
write failed"), reads what comes back (until the service closes the socket,
an answer comes or 10 s pass) and prints "taken: frames [<kinds>] closed" or
"... open". The child waits up to 30 s for the program's pid to come free."""
import ctypes
import errno
import json
import os
import signal
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xpc_frames  # noqa: E402

SYS_CLONE3 = 435


def say(line):
    # One write per line: several processes share the output.
    os.write(1, (line + "\n").encode())


def fork_with_pid(pid):
    """clone3 giving the new process `pid`: 0 in it, its pid in the caller,
    -errno on failure."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    wanted = (ctypes.c_int * 1)(pid)
    # struct clone_args: flags, pidfd, child_tid, parent_tid, exit_signal,
    # stack, stack_size, tls, set_tid, set_tid_size, cgroup
    args = struct.pack("=11Q", 0, 0, 0, 0, signal.SIGCHLD, 0, 0, 0, ctypes.addressof(wanted), 1, 0)
    buffer = ctypes.create_string_buffer(args, len(args))
    result = libc.syscall(SYS_CLONE3, buffer, ctypes.c_size_t(len(args)))
    return result if result >= 0 else -ctypes.get_errno()


def connection_closed(sock, seconds):
    """True once the other side closed the socket (within `seconds`)."""
    sock.settimeout(0.2)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if not sock.recv(65536):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def taken(sock, pid, selector, arguments):
    try:
        sock.sendall(xpc_frames.call_frame(selector, arguments))
        say("taken: pid %d wrote" % pid)
    except OSError:
        say("taken: pid %d write failed" % pid)
    kinds, closed, _ = xpc_frames.read_frames(sock, 10)
    say("taken: frames [%s] %s" % (", ".join(kinds), "closed" if closed else "open"))


def child(sock, pid, wait_for_close, selector, arguments):
    # A pid stays taken while it names a process group that has members:
    # out of the program's group, so that its pid comes free when it ends.
    os.setpgid(0, 0)
    say("child: pid %d" % os.getpid())
    kinds, _, _ = xpc_frames.read_frames(sock, 30, stop_at_answer=False, stop_after=1)
    if kinds != ["hello"]:
        say("child: not admitted %s" % kinds)
        return
    say("child: admitted")
    if wait_for_close:
        say("child: connection %s" % ("closed" if connection_closed(sock, 20) else "open"))
    end = time.monotonic() + 30
    while True:
        new = fork_with_pid(pid)
        if new == 0:
            taken(sock, pid, selector, arguments)
            os._exit(0)
        if new > 0:
            os.waitpid(new, 0)
            return
        if new != -errno.EEXIST or time.monotonic() > end:
            say("child: cannot take pid %d: %s" % (pid, os.strerror(-new)))
            return
        time.sleep(0.005)


def main():
    args = sys.argv[1:]
    wait_for_close = args[:1] == ["--wait-for-close"]
    if wait_for_close:
        args = args[1:]
    where, selector, arguments, program = args[0], args[1], json.loads(args[2]), args[3]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect("\0" + where[1:] if where.startswith("@") else where)
    pid = os.getpid()
    if os.fork() == 0:
        try:
            child(sock, pid, wait_for_close, selector, arguments)
        finally:
            os._exit(0)
    # Python's sockets are not inherited across exec: only the child keeps
    # this one.
    os.execv(program, [program] + args[4:])


main()
