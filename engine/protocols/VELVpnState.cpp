/*
 * Streams a VPN state as its number, so VpnOff prints 4004.
 */
#include "engine/protocols/VELVpnState.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, VELVpnState state)
{
    return out << vpnStateWireValue(state);
}
