// Small SDK helpers: a whole-file writer and a log entry whose format is a
// wide-character text.
#pragma once

#include "common/Log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VELSdk {

// Opens `path` for binary writing (truncating) and writes all bytes; true
// when the file could be opened.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The UTF-8 form of a wide (UTF-32) printf format, with the wide form's
// "%hs" (a narrow string) as "%s".
std::string wideFormatToUtf8(const wchar_t* format);

// Logs through VELLog with the format converted from UTF-32 to UTF-8; the
// arguments are those of a narrow printf ("%hs"/"%s" take char strings).
void logWideFormat(OM::LogLevel level, const wchar_t* format, ...);

} // namespace VELSdk
