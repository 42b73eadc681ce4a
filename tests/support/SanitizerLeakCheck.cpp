// Linked into every program of the instrumented build (-DOMVPN_SANITIZE=ON,
// cmake/OmvpnHelpers.cmake): how LeakSanitizer's check at a program's end
// treats memory that outside libraries keep to the end on purpose.
//
// A program that loaded Qt's GUI module is not checked: the GL driver it
// brings is unloaded before the check, so the driver's blocks are reported
// without a name, neither to be told from ours nor suppressed, and the
// desktop's libraries (the session bus, fontconfig, ICU, the platform
// plugins) keep caches of their own. Nor is a program that another process
// traces (a debugger's stand-in, in the peer admission tests), or whose
// real, effective and saved users or groups differ (the tests start some
// while they act as the engine's service user): the check stops the
// program's threads by tracing them, which the kernel refuses then, and it
// would end the program instead. Every other program is checked, without
// the blocks of OpenSSL's library: its own clean-up at exit leaves the
// library context the legacy provider made (the product loads that provider
// once, for the life of the process).
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

int isQtGui(dl_phdr_info* info, size_t, void*)
{
    return info->dlpi_name && std::strstr(info->dlpi_name, "/libQt5Gui.so") ? 1 : 0;
}

bool mixedIds()
{
    uid_t realUser = 0, effectiveUser = 0, savedUser = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
    if (::getresuid(&realUser, &effectiveUser, &savedUser) != 0 ||
        ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0)
        return true;
    return realUser != effectiveUser || effectiveUser != savedUser || realGroup != effectiveGroup ||
           effectiveGroup != savedGroup;
}

bool traced()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char status[4096];
    const ssize_t length = ::read(fd, status, sizeof status - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    status[length] = '\0';
    const char* field = std::strstr(status, "\nTracerPid:");
    return field && std::strtol(field + std::strlen("\nTracerPid:"), nullptr, 10) != 0;
}

} // namespace

extern "C" int __lsan_is_turned_off()
{
    return traced() || mixedIds() || dl_iterate_phdr(&isQtGui, nullptr) != 0;
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcrypto.so\n";
}

// A program whose only leaks are those left out writes no report.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
