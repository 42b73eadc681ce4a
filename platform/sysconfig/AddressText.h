// Whether a text is an IPv4 or IPv6 address literal, as name-server and
// lease lines must be.
#pragma once

#include <arpa/inet.h>
#include <string>

namespace OM {

inline bool isAddressText(const std::string& text)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

} // namespace OM
