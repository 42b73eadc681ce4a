// VELClientInitializationParams: what a client's "init" message tells the
// engine about itself and, where allowed, about the backend to use.
#pragma once

#include <string>

struct VELClientInitializationParams {
    std::string appUserAgent;
    std::string currentLanguage;
    std::string backendUrlFromClient;
    std::string backendCaPemFromClient;
};
