// The one line per measured pair that scripts/bench collects into its
// table: the project's figure and its named reference's, measured in the
// same run, both as times (lower is better), so the ratio is project /
// reference. Any other output of a benchmark is for people.
#pragma once

#include <cstdio>

namespace ombench {

inline void reportRow(const char* area, const char* measurement, double project, double reference, const char* unit)
{
    std::printf("OMBENCH\t%s\t%s\t%.6g\t%.6g\t%s\n", area, measurement, project, reference, unit);
    std::fflush(stdout);
}

} // namespace ombench
