// The verification context behind the C interface's opaque handle. Every
// library object keeps a pointer to the context that made it and reports
// through its logger.
#pragma once

#include "clib/kora2/Logger.h"
#include "kora2/kora2.h"

#include <cstdint>
#include <string>

enum { KORA2_PATH_UNITS = 1025 };

struct Kora2ContextStruct {
    OMKora2::Logger logger;
    wchar_t homeDirectory[KORA2_PATH_UNITS] = {};
    uint32_t homeDirectoryGiven = 0;
    wchar_t globalDirectory[KORA2_PATH_UNITS] = {};
    uint32_t globalDirectoryGiven = 0;
    std::wstring extraAclDirectory; // empty: none
    std::string telemetry;
};
