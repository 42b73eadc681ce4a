// Bytes as hexadecimal text and back, for tests that exchange byte strings
// with python3 and openssl line by line.
#pragma once

#include <cstdio>
#include <string>

namespace clibtest {

inline std::string hexOf(const std::string& bytes)
{
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// "-" stands for the empty string, so a line keeps its fields.
inline std::string fromHex(const std::string& hex)
{
    std::string bytes;
    if (hex == "-")
        return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace clibtest
