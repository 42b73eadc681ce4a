// The client's own product version, as the wide text its file utilities
// and dialogs show.
#pragma once

#include <string>

// "2.64.767.0".
std::wstring getProductVersionW();
