"""Processes of a user that try to be served in the place of a signed client
of the product, each through a gap that nothing a server reads of /proc can
close. Run as that user; the program is the client as the product installs
it, set-group-ID to its group.

    untrusted_client.py plant <wrong> <right> <program> <args...>
        Starts the program traced from its first instruction (PTRACE_TRACEME
        before the exec) and, at the exec stop, writes <right> over the
        argument <wrong> with PTRACE_POKEDATA: what the program does is now
        the tracer's. Then it detaches, before the program connects. Prints
        "tracer: planted" (or "tracer: not planted <why>").
    untrusted_client.py mem <wrong> <right> <program> <args...>
        The same through a descriptor of /proc/<pid>/mem that it opens at
        the exec stop and keeps after the detach. Once the program printed
        its first line it writes through that descriptor again and prints
        "mem: writable after the connect" or "mem: refused <errno name>".
    untrusted_client.py dumpable <program> <args...>
        Starts the program traced, follows the system calls of its main
        thread (PTRACE_SYSCALL), turns the argument of its
        prctl(PR_SET_DUMPABLE, 0) into 1 and detaches: the program stays
        open to its user. Prints
        "tracer: prctl changed" (or "tracer: no prctl"). Once the program
        printed its first line it attaches to it (PTRACE_ATTACH) and prints
        "attach: attached" or "attach: refused <errno name>".
    untrusted_client.py namespace <socket> <selector> <json args> <program> <args...>
        Run as pid 1 of a user and pid namespace of its own (unshare --user
        --map-root-user --pid --fork): connects, forks a child that keeps the
        socket and execs the program, with standard input a pipe the child
        holds (the program waits there, see --wait-stdin). The child reads
        the hello ("child: admitted" or "child: not admitted [<kinds>]"),
        then writes the call with SCM_CREDENTIALS naming pid 1, the program,
        as the owner of the namespace may, and prints "credentials: frames
        [<kinds>] closed|open".
    untrusted_client.py reuse <socket> <program> <args...>
        A process connects and hands the socket to a child ("keeper: pid
        <pid>"); it ends and is reaped, and a new process takes its very pid
        (clone3 with set_tid, which needs CAP_CHECKPOINT_RESTORE) and execs
        the program, waiting on a pipe the keeper holds. Prints "taken: pid
        <pid>" once the program runs under the connected pid. The keeper
        reads the hello: "keeper: admitted" or "keeper: not admitted".

The program's output goes where ours goes (in plant, mem and dumpable
through us, line by line); "tracer: exit <code>" ends those modes."""
import ctypes
import errno
import json
import os
import select
import signal
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xpc_frames  # noqa: E402

PTRACE_TRACEME = 0
PTRACE_PEEKDATA = 2
PTRACE_POKEDATA = 5
PTRACE_CONT = 7
PTRACE_GETREGS = 12
PTRACE_SETREGS = 13
PTRACE_ATTACH = 16
PTRACE_DETACH = 17
PTRACE_SYSCALL = 24
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACESYSGOOD = 1
WALL = 0x40000000
SYS_PRCTL = 157
SYS_CLONE3 = 435
PR_SET_DUMPABLE = 4

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.syscall.restype = ctypes.c_long


class Regs(ctypes.Structure):
    """struct user_regs_struct of x86-64."""
    _fields_ = [(name, ctypes.c_ulonglong) for name in (
        "r15", "r14", "r13", "r12", "rbp", "rbx", "r11", "r10", "r9", "r8", "rax", "rcx", "rdx", "rsi", "rdi",
        "orig_rax", "rip", "cs", "eflags", "rsp", "ss", "fs_base", "gs_base", "ds", "es", "fs", "gs")]


def say(line):
    # One write per line: several processes share the output.
    os.write(1, (line + "\n").encode())


def ptrace(request, pid, addr=0, data=0):
    """(result, errno)."""
    ctypes.set_errno(0)
    result = libc.ptrace(request, pid, ctypes.c_void_p(addr), ctypes.c_void_p(data))
    return result, ctypes.get_errno()


def error_name(code):
    return errno.errorcode.get(code, str(code))


def argument_area(pid):
    """(start, end) of the argument strings, from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 48 and 49 (arg_start, arg_end); the list starts at field 3.
    return int(fields[45]), int(fields[46])


def start_traced(argv):
    """The program started traced, stopped after its exec; (pid, output)."""
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reading)
        os.dup2(writing, 1)
        os.dup2(writing, 2)
        if ptrace(PTRACE_TRACEME, 0)[1] != 0:
            os._exit(126)
        os.execv(argv[0], argv)
        os._exit(127)
    os.close(writing)
    _, status = os.waitpid(pid, 0)
    if not os.WIFSTOPPED(status):
        say("tracer: the program did not stop at its exec")
        sys.exit(1)
    return pid, reading


def relay(output, pid, first_line=None):
    """Passes the program's output on until it ends; calls first_line once
    the first line came. Returns the program's exit code."""
    pending = b""
    called = False
    while True:
        chunk = os.read(output, 65536)
        if not chunk:
            break
        os.write(1, chunk)
        pending += chunk
        if not called and b"\n" in pending and first_line:
            called = True
            first_line()
    try:
        _, status = os.waitpid(pid, 0)
    except ChildProcessError:
        return -1  # reaped already, while it was traced
    return os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)


def find(pid, wrong, read):
    start, end = argument_area(pid)
    at = read(start, end - start).find(wrong.encode())
    return -1 if at < 0 else start + at


def plant(wrong, right, argv):
    if len(wrong) != len(right):
        say("tracer: not planted: the texts differ in length")
        return 2
    pid, output = start_traced(argv)

    def peek_area(start, size):
        data = b""
        for address in range(start, start + size, 8):
            word, error = ptrace(PTRACE_PEEKDATA, pid, address)
            if error:
                return data
            data += struct.pack("<q", word)
        return data[:size]

    at = find(pid, wrong, peek_area)
    planted = at >= 0
    # A word at a time, each read, changed where the text lies and written.
    for offset in range(0, len(right), 1):
        if not planted:
            break
        address = at + offset
        aligned = address - address % 8
        word, error = ptrace(PTRACE_PEEKDATA, pid, aligned)
        data = bytearray(struct.pack("<q", word))
        data[address - aligned] = right.encode()[offset]
        planted = not error and ptrace(PTRACE_POKEDATA, pid, aligned, struct.unpack("<q", bytes(data))[0])[1] == 0
    say("tracer: planted" if planted else "tracer: not planted: %s not found" % wrong)
    ptrace(PTRACE_DETACH, pid)
    say("tracer: exit %d" % relay(output, pid))
    return 0


def mem(wrong, right, argv):
    if len(wrong) != len(right):
        say("tracer: not planted: the texts differ in length")
        return 2
    pid, output = start_traced(argv)
    try:
        fd = os.open("/proc/%d/mem" % pid, os.O_RDWR)
    except OSError as e:
        say("tracer: not planted: mem %s" % error_name(e.errno))
        ptrace(PTRACE_DETACH, pid)
        say("tracer: exit %d" % relay(output, pid))
        return 0
    at = find(pid, wrong, lambda start, size: os.pread(fd, size, start))
    planted = at >= 0 and os.pwrite(fd, right.encode(), at) == len(right)
    say("tracer: planted" if planted else "tracer: not planted: %s not found" % wrong)
    ptrace(PTRACE_DETACH, pid)

    def again():
        try:
            os.pwrite(fd, right.encode(), at)
            say("mem: writable after the connect")
        except OSError as e:
            say("mem: refused %s" % error_name(e.errno))

    say("tracer: exit %d" % relay(output, pid, again if planted else None))
    return 0


def dumpable(argv):
    pid, output = start_traced(argv)
    # The program closes itself on the thread that connects, its main
    # thread: only that thread is followed.
    ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD)
    inside = False
    changed = False
    ptrace(PTRACE_SYSCALL, pid)
    while True:
        _, status = os.waitpid(pid, WALL)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        stop = os.WSTOPSIG(status)
        if stop != signal.SIGTRAP | 0x80:
            ptrace(PTRACE_SYSCALL, pid, 0, 0 if stop == signal.SIGTRAP else stop)
            continue
        inside = not inside
        regs = Regs()
        ptrace(PTRACE_GETREGS, pid, 0, ctypes.addressof(regs))
        if inside and regs.orig_rax == SYS_PRCTL and regs.rdi == PR_SET_DUMPABLE and regs.rsi == 0:
            regs.rsi = 1
            ptrace(PTRACE_SETREGS, pid, 0, ctypes.addressof(regs))
            changed = True
        elif not inside and changed:
            ptrace(PTRACE_DETACH, pid)  # the prctl returned: let go
            break
        ptrace(PTRACE_SYSCALL, pid)
    say("tracer: prctl changed" if changed else "tracer: no prctl")

    def attach():
        result, error = ptrace(PTRACE_ATTACH, pid)
        if error:
            say("attach: refused %s" % error_name(error))
            return
        os.waitpid(pid, WALL)
        ptrace(PTRACE_DETACH, pid)
        # The attach stopped the whole program: it goes on.
        os.kill(pid, signal.SIGCONT)
        say("attach: attached")

    say("tracer: exit %d" % relay(output, pid, attach))
    return 0


def connect(where):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(where)
    return sock


def namespace(where, selector, arguments, argv):
    sock = connect(where)
    reading, writing = os.pipe()
    if os.fork() == 0:
        os.close(reading)
        try:
            kinds, _, _ = xpc_frames.read_frames(sock, 30, stop_at_answer=False, stop_after=1)
            if kinds != ["hello"]:
                say("child: not admitted [%s]" % ", ".join(kinds))
                return
            say("child: admitted")
            credentials = struct.pack("iII", 1, 0, 0)
            try:
                sock.sendmsg([xpc_frames.call_frame(selector, arguments)],
                               [(socket.SOL_SOCKET, socket.SCM_CREDENTIALS, credentials)])
            except OSError as e:
                say("credentials: refused %s" % error_name(e.errno))
                return
            kinds, closed, _ = xpc_frames.read_frames(sock, 10)
            say("credentials: frames [%s] %s" % (", ".join(kinds), "closed" if closed else "open"))
        finally:
            os._exit(0)
    os.close(writing)
    os.dup2(reading, 0)
    # Python's sockets are not inherited across exec: only the child keeps
    # this one. The program waits on the pipe the child holds.
    os.execv(argv[0], argv)


def fork_with_pid(pid):
    """clone3 giving the new process `pid`: 0 in it, its pid in the caller,
    -errno on failure."""
    wanted = (ctypes.c_int * 1)(pid)
    args = struct.pack("=11Q", 0, 0, 0, 0, signal.SIGCHLD, 0, 0, 0, ctypes.addressof(wanted), 1, 0)
    buffer = ctypes.create_string_buffer(args, len(args))
    result = libc.syscall(SYS_CLONE3, buffer, ctypes.c_size_t(len(args)))
    return result if result >= 0 else -ctypes.get_errno()


def reuse(where, argv):
    reading, writing = os.pipe()
    connected, told = os.pipe()
    first = os.fork()
    if first == 0:
        sock = connect(where)
        if os.fork() == 0:
            # The keeper: out of the group of the process that connected,
            # so that its pid comes free when it ends.
            os.setpgid(0, 0)
            os.close(reading)
            say("keeper: pid %d" % os.getpid())
            kinds, _, _ = xpc_frames.read_frames(sock, 60, stop_at_answer=False, stop_after=1)
            say("keeper: admitted" if kinds == ["hello"] else "keeper: not admitted [%s]" % ", ".join(kinds))
            os.close(writing)
            os._exit(0)
        os.write(told, b"x")
        os._exit(0)
    os.read(connected, 1)
    os.waitpid(first, 0)
    os.close(writing)
    end = time.monotonic() + 30
    while True:
        new = fork_with_pid(first)
        if new == 0:
            os.dup2(reading, 0)
            os.execv(argv[0], argv)
        if new > 0:
            say("taken: pid %d" % first)
            os.close(reading)
            os.waitpid(new, 0)
            return 0
        if new != -errno.EEXIST or time.monotonic() > end:
            say("taken: cannot take pid %d: %s" % (first, os.strerror(-new)))
            return 1
        time.sleep(0.005)


def main():
    mode, args = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else ("", [])
    if mode in ("plant", "mem") and len(args) > 2:
        return (plant if mode == "plant" else mem)(args[0], args[1], args[2:])
    if mode == "dumpable" and args:
        return dumpable(args)
    if mode == "namespace" and len(args) > 3:
        return namespace(args[0], args[1], json.loads(args[2]), args[3:])
    if mode == "reuse" and len(args) > 1:
        return reuse(args[0], args[1:])
    say(__doc__)
    return 2


sys.exit(main())
