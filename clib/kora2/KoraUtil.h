// Small number and text conversions for log lines.
#pragma once

#include <string>

std::string korautil_to_string(int value);
std::wstring korautil_to_wstring(const char* utf8);
std::wstring korautil_to_wstring(int value);
// A wide path or text as UTF-8 (empty when it cannot be converted).
std::string korautil_narrow(const wchar_t* text);
