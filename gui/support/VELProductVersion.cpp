/*
 * Formats the four numbers of kVersion into the dotted wide text that callers show.
 */
#include "gui/support/VELProductVersion.h"

#include <cwchar>

namespace {
constexpr int kVersion[] = {2, 64, 767, 0};
}

std::wstring getProductVersionW()
{
    wchar_t text[128] = {};
    std::swprintf(text, 127, L"%d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
    return text;
}
