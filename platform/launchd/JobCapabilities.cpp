/*
 * Turns capability names into kernel numbers and carries chosen capabilities across a switch from
 * root to another user. The carrying takes two calls in the same process: one before the switch so
 * the permitted set survives, one after it to narrow that set and raise the ambient ones.
 */
#include "platform/launchd/JobCapabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace OM {

namespace {

// The kernel's names, in its numbering (linux/capability.h).
const char* const kCapabilityNames[] = {
    "CAP_CHOWN",           "CAP_DAC_OVERRIDE",    "CAP_DAC_READ_SEARCH", "CAP_FOWNER",
    "CAP_FSETID",          "CAP_KILL",            "CAP_SETGID",          "CAP_SETUID",
    "CAP_SETPCAP",         "CAP_LINUX_IMMUTABLE", "CAP_NET_BIND_SERVICE", "CAP_NET_BROADCAST",
    "CAP_NET_ADMIN",       "CAP_NET_RAW",         "CAP_IPC_LOCK",        "CAP_IPC_OWNER",
    "CAP_SYS_MODULE",      "CAP_SYS_RAWIO",       "CAP_SYS_CHROOT",      "CAP_SYS_PTRACE",
    "CAP_SYS_PACCT",       "CAP_SYS_ADMIN",       "CAP_SYS_BOOT",        "CAP_SYS_NICE",
    "CAP_SYS_RESOURCE",    "CAP_SYS_TIME",        "CAP_SYS_TTY_CONFIG",  "CAP_MKNOD",
    "CAP_LEASE",           "CAP_AUDIT_WRITE",     "CAP_AUDIT_CONTROL",   "CAP_SETFCAP",
    "CAP_MAC_OVERRIDE",    "CAP_MAC_ADMIN",       "CAP_SYSLOG",          "CAP_WAKE_ALARM",
    "CAP_BLOCK_SUSPEND",   "CAP_AUDIT_READ",      "CAP_PERFMON",         "CAP_BPF",
    "CAP_CHECKPOINT_RESTORE",
};
// The array index is the capability number, so a header with a different last capability must stop
// the build.
static_assert(sizeof(kCapabilityNames) / sizeof(kCapabilityNames[0]) == CAP_LAST_CAP + 1,
              "one name per capability of the kernel's interface");

} // namespace

// The match is exact and case-sensitive: "CAP_KILL" gives 5. Zero is a valid result ("CAP_CHOWN"),
// so callers must test for a negative number.
int capabilityNumber(const std::string& name)
{
    for (int number = 0; number <= CAP_LAST_CAP; ++number)
        if (name == kCapabilityNames[number])
            return number;
    return -1;
}

// The switch still clears the effective set, but capset needs only the permitted one here. The
// kernel resets this flag at exec.
bool keepCapabilitiesThroughUserSwitch()
{
    return ::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) == 0;
}

bool raiseAmbientCapabilities(const int* capabilities, int count)
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    // Zeroed, so capset drops whatever the loop below does not set; the effective set stays empty
    // until exec adds the ambient capabilities.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    for (int i = 0; i < count; ++i) {
        const int number = capabilities[i];
        // Keeps a -1 from capabilityNumber out of the shift and the index. No system call has
        // failed yet, so errno is set by hand.
        if (number < 0 || number > CAP_LAST_CAP) {
            errno = EINVAL;
            return false;
        }
        // Each word holds 32 capabilities: 19 is bit 19 of word 0, and 39 is bit 7 of word 1.
        const uint32_t bit = 1u << (number % 32);
        data[number / 32].permitted |= bit;
        data[number / 32].inheritable |= bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    // Must follow capset, as the kernel raises an ambient capability only if it is already both
    // permitted and inheritable.
    for (int i = 0; i < count; ++i)
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, static_cast<unsigned long>(capabilities[i]), 0L, 0L) != 0)
            return false;
    return true;
}

} // namespace OM
