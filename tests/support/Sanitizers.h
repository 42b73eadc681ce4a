// The build instrumented with AddressSanitizer and UndefinedBehaviorSanitizer
// (-DOMVPN_SANITIZE=ON, which defines OMVPN_SANITIZED): what a test changes
// there for the instrumentation's own needs, and nowhere else.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#ifdef OMVPN_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace testsupport {

#ifdef OMVPN_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// AddressSanitizer's options for a child: this process's own (those the
// run gave, scripts/sanitize's say) with `options` after them, which win.
inline std::string asanOptionsWith(const std::string& options)
{
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return inherited && *inherited ? std::string(inherited) + ":" + options : options;
}

// In a process meant to crash (a death test's child): the sanitizer's report
// of that crash goes to its standard error, which the test reads, and not to
// the run's report files (scripts/sanitize), where it would stand for a fault.
inline void crashReportToStandardError()
{
#ifdef OMVPN_SANITIZED
    __sanitizer_set_report_path("stderr");
#endif
}

// A GUI's environment without a session bus of the test's: in the
// instrumented build it names `absentSocket`, a bus that is not there, so
// the GUI finds none, as it does where the desktop's bus launcher is not
// installed. Named no bus at all, libdbus forks to start that launcher from
// the thread that connects, and the child allocates before it runs the
// launcher: this toolchain's AddressSanitizer runtime holds no lock of its
// allocator across fork, so a lock another thread held then is never
// released in the child, which waits on it for ever, and the GUI with it.
inline void sessionBusNotLaunched(std::map<std::string, std::string>& env, const std::string& absentSocket)
{
    if (kSanitized && env.find("DBUS_SESSION_BUS_ADDRESS") == env.end())
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + absentSocket;
}

} // namespace testsupport
