"""A signed client and a tracer of the same user (ptrace, as a debugger
attaches).

    traced_client.py start <program> <args...>
        Starts the program traced from its first instruction (PTRACE_TRACEME
        before the exec) and keeps it running (PTRACE_CONT at every stop,
        handing each signal on) until it ends. Prints "tracer: pid <ours>
        traces <program's pid>" first and "tracer: exit <code>" at the end;
        the program's output goes where ours goes.

    traced_client.py attach <text> <program> <args...>
        Starts the program as our child and waits (at most 30 s) until its
        output holds <text> (it was admitted and served), then attaches to
        it (PTRACE_ATTACH) as a debugger would. First the same attach to a
        child of ours that closed nothing shows that this process may
        attach to its children at all. Prints "control: attached" (or
        "control: refused <errno name>"), then "attach: attached" or
        "attach: refused <errno name>", passes the program's output on and
        ends it.

Both are run as the program's own user: a parent attaching to its child is
what even a restricted ptrace policy (Yama's level 1) allows."""
import ctypes
import errno
import os
import select
import signal
import subprocess
import sys
import time

PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_ATTACH = 16
PTRACE_DETACH = 17

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def say(line):
    os.write(1, (line + "\n").encode())


def ptrace(request, pid, data=0):
    """0 or the errno."""
    if libc.ptrace(request, pid, None, ctypes.c_void_p(data)) < 0:
        return ctypes.get_errno()
    return 0


def start(argv):
    pid = os.fork()
    if pid == 0:
        if ptrace(PTRACE_TRACEME, 0) != 0:
            os._exit(126)
        os.execv(argv[0], argv)
    say("tracer: pid %d traces %d" % (os.getpid(), pid))
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status)
            say("tracer: exit %d" % code)
            return 0
        if os.WIFSTOPPED(status):
            stop = os.WSTOPSIG(status)
            # The stop after the exec is ours; every other signal goes on
            # to the program.
            ptrace(PTRACE_CONT, pid, 0 if stop == signal.SIGTRAP else stop)


def attach_result(pid):
    error = ptrace(PTRACE_ATTACH, pid)
    if error != 0:
        return "refused %s" % errno.errorcode.get(error, str(error))
    os.waitpid(pid, 0)
    ptrace(PTRACE_DETACH, pid)
    return "attached"


def attach(text, argv):
    control = subprocess.Popen(["/bin/sleep", "60"])
    say("control: %s" % attach_result(control.pid))
    control.kill()
    control.wait()

    program = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen = b""
    end = time.monotonic() + 30
    while text.encode() not in seen and time.monotonic() < end:
        ready, _, _ = select.select([program.stdout], [], [], 0.2)
        if ready:
            chunk = os.read(program.stdout.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
    if text.encode() not in seen:
        os.write(1, seen)
        say("attach: the program never printed %s" % text)
        program.kill()
        return 1
    say("attach: %s" % attach_result(program.pid))
    program.kill()
    rest, _ = program.communicate(timeout=30)
    os.write(1, seen + rest)
    return 0


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "start":
        return start(sys.argv[2:])
    if len(sys.argv) > 3 and sys.argv[1] == "attach":
        return attach(sys.argv[2], sys.argv[3:])
    say("usage: traced_client.py start <program> <args...> | attach <text> <program> <args...>")
    return 2


sys.exit(main())
