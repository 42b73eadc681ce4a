// How much of a screen region shows a colour, read from outside the programs
// that draw it: Debian's xwd dumps the whole screen of an X display and
// gui/app/tests/xwd_region.py (python3) measures the region and the rest.
#pragma once

#include "tests/support/Subprocess.h"

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct ScreenShare {
    double inside = 0;   // share of the region's pixels near the colour
    double outside = 0;  // the same for the rest of the screen
};

struct ScreenRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// `dump` is where the screen is written; `png`, when named, keeps it as a
// picture for a failure's report. False with `error` set when either
// program fails.
inline bool readScreenShare(const std::string& script, const std::string& display, const std::string& dump,
                            const ScreenRegion& region, const std::string& colour, ScreenShare& share,
                            std::string& error, const std::string& png = std::string())
{
    const auto taken = run({"/usr/bin/xwd", "-root", "-silent", "-display", display, "-out", dump});
    if (taken.exitCode != 0) {
        error = "xwd: " + taken.out + taken.err;
        return false;
    }
    std::vector<std::string> command{"/usr/bin/python3",           script,
                                     dump,                         std::to_string(region.x),
                                     std::to_string(region.y),     std::to_string(region.width),
                                     std::to_string(region.height), colour};
    if (!png.empty())
        command.push_back(png);
    const auto read = run(command);
    error = read.err;
    std::istringstream lines(read.out);
    std::string label;
    return read.exitCode == 0 && (lines >> label >> share.inside) && (lines >> label >> share.outside);
}

} // namespace testsupport
