// Reads one value of a key=value customization source file, as the build
// enciphers it into the customization library; empty when the key is absent.
#pragma once

#include "tests/support/TempDir.h"

#include <sstream>
#include <string>

namespace testsupport {

inline std::string customizationValueIn(const std::string& file, const std::string& key)
{
    std::istringstream text(readFile(file));
    std::string line;
    while (std::getline(text, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

} // namespace testsupport
