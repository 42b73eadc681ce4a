// Texts of the library's result codes.
#pragma once

#include "kora2/kora2.h"

namespace OMKora2 {

// "KORA_UNKNOWN_ERROR" outside 0..77 (crypto codes included).
const char* kora2_error_to_string(int code);
const wchar_t* kora2_error_to_wstring(int code);

} // namespace OMKora2
