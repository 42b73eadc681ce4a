// Small checks on texts the tests look at.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// True when `text` is 8-4-4-4-12 lower-case hexadecimal digits.
inline bool isLowerUuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The lines of `text` without their line ends (a last line without one too).
inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace testsupport
