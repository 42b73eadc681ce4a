"""Runs a program as on a kernel without SO_PEERPIDFD (Debian 12's 6.1):

    without_peer_pidfd.py <program> <args...>

A seccomp filter makes getsockopt(SOL_SOCKET, SO_PEERPIDFD) fail with
ENOPROTOOPT, what such a kernel answers, for the program and everything it
starts; then the program is executed. Run as root (a filter without
no_new_privs needs CAP_SYS_ADMIN), so a program it runs may still change its
user (setpriv) and keep its capabilities."""
import ctypes
import os
import struct
import sys

PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
AUDIT_ARCH_X86_64 = 0xC000003E
SYS_GETSOCKOPT = 55
SOL_SOCKET = 1
SO_PEERPIDFD = 77
ENOPROTOOPT = 92
RET_ALLOW = 0x7FFF0000
RET_ERRNO = 0x00050000
LD_ABS = 0x20  # BPF_LD | BPF_W | BPF_ABS
JEQ = 0x15  # BPF_JMP | BPF_JEQ | BPF_K
RET = 0x06  # BPF_RET | BPF_K

# struct seccomp_data: nr (0), arch (4), instruction pointer (8), then the
# arguments from 16, eight bytes each (their low half first).
PROGRAM = [
    (LD_ABS, 0, 0, 4),
    (JEQ, 0, 7, AUDIT_ARCH_X86_64),
    (LD_ABS, 0, 0, 0),
    (JEQ, 0, 5, SYS_GETSOCKOPT),
    (LD_ABS, 0, 0, 24),
    (JEQ, 0, 3, SOL_SOCKET),
    (LD_ABS, 0, 0, 32),
    (JEQ, 0, 1, SO_PEERPIDFD),
    (RET, 0, 0, RET_ERRNO | ENOPROTOOPT),
    (RET, 0, 0, RET_ALLOW),
]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    code = b"".join(struct.pack("=HBBI", *instruction) for instruction in PROGRAM)
    filters = ctypes.create_string_buffer(code, len(code))
    # struct sock_fprog: the count, then (aligned) the pointer.
    fprog = struct.pack("=H6xQ", len(PROGRAM), ctypes.addressof(filters))
    prog = ctypes.create_string_buffer(fprog, len(fprog))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, prog, 0, 0) != 0:
        print("without_peer_pidfd: seccomp: %s" % os.strerror(ctypes.get_errno()), file=sys.stderr)
        return 1
    os.execv(sys.argv[1], sys.argv[1:])


sys.exit(main())
