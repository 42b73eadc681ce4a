// The build instrumented with AddressSanitizer and UndefinedBehaviorSanitizer
// (-DOMVPN_SANITIZE=ON, which defines OMVPN_SANITIZED): what a test changes
// there for the instrumentation's own needs, and nowhere else.
#pragma once

#include <cstdlib>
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

} // namespace testsupport
