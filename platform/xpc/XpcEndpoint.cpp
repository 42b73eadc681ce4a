/*
 * Fills an endpoint's name from the kernel's random source and spells it in hex, from which the
 * socket name is built.
 */
#include "platform/xpc/XpcEndpoint.h"

#include <sys/random.h>

#include <cerrno>

namespace OM {
namespace Xpc {

Endpoint Endpoint::random()
{
    Name name{};
    size_t got = 0;
    // A call may return fewer bytes than asked, so each round fills only the rest.
    while (got < name.size()) {
        ssize_t n = getrandom(name.data() + got, name.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A partly filled name is dropped, never used.
            return Endpoint();
        }
        got += static_cast<size_t>(n);
    }
    return Endpoint(name);
}

std::string Endpoint::hex() const
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(name_.size() * 2);
    for (uint8_t b : name_) {
        // High half first: 0x3a gives "3", then "a".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string Endpoint::socketName() const
{
    return "omvpn-xpc-" + hex();
}

}  // namespace Xpc
}  // namespace OM
