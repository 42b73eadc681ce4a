/*
 * Writes a byte vector to a file, and logs through printf-style formats given as wide text. For
 * logging, the format is first converted to UTF-8 with its narrow-string specifier adjusted, then
 * passed on with the untouched argument list.
 */
#include "cruntime/sdk/VELSdkFileUtil.h"

#include "common/VELLog.h"
#include "om/omfile.h"

#include <cstdarg>

namespace VELSdk {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = om_file_create_binary(path.c_str());
    if (!file) {
        OMLOG(OM::LogDebug) << "unable to open file for writing" << path;
        return false;
    }
    om_file_write(file, bytes.data(), bytes.size());
    om_file_close(file);
    return true;
}

namespace {

// Picks the length from the size of the code and spreads its bits six at a time over the trailing
// bytes. U+20AC falls in the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t code)
{
    // Surrogates and values past Unicode are not characters: write U+FFFD.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string wideFormatToUtf8(const wchar_t* format)
{
    static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 here");
    std::string out;
    if (!format)
        return out;
    for (const wchar_t* it = format; *it; ++it) {
        // The pair is consumed together so that its second "%" cannot start a specifier: "%%hs"
        // stays "%%hs" and prints a literal "%hs". Looking ahead stops at the terminator, because
        // each comparison fails there before the next character is read.
        if (it[0] == L'%' && it[1] == L'%') {
            out += "%%";
            ++it;
        } else if (it[0] == L'%' && it[1] == L'h' && it[2] == L's') {
            out += "%s";
            it += 2;
        } else {
            appendUtf8(out, static_cast<uint32_t>(*it));
        }
    }
    return out;
}

void logWideFormat(OM::LogLevel level, const wchar_t* format, ...)
{
    const std::string narrow = wideFormatToUtf8(format);
    va_list args;
    // The conversion neither adds, removes nor reorders specifiers, so the arguments still match
    // the narrow format.
    va_start(args, format);
    VELLog::vprintf(level, narrow.c_str(), args);
    va_end(args);
}

} // namespace VELSdk
