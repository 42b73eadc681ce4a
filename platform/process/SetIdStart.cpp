// The first step of every program of ours: its user's file-system ids
// (SetIdProcess.h), taken in the executable's pre-initialisation array. The
// loader runs that array before the constructors of any library, so before
// any code that could start a thread, and every thread then takes the
// user's ids from the one that starts it. A program that cannot take them
// does not start.
//
// Built without the sanitizers' instrumentation: their runtimes set
// themselves up from the same array, and the order of its entries is the
// linker's. Only system calls are made here.
#include "platform/process/SetIdProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

void takeTheUsersFileRightsAtStart(int, char**, char**)
{
    if (OM::takeTheUsersFileRights())
        return;
    static const char kRefused[] = "Cannot take the file rights of the user who started the program: not starting\n";
    ::syscall(SYS_write, 2, kRefused, sizeof kRefused - 1);
    ::syscall(SYS_exit_group, 127);
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*omvpnTakeTheUsersFileRights)(int, char**, char**) =
    takeTheUsersFileRightsAtStart;
