/*
 * Gives the two exported version constants external C linkage, so their symbol names stay
 * unmangled.
 */
#include "personalvpn/VELPersonalVpnClientVersion.h"

extern "C" const double VELPersonalVpnClientVersionNumber = 2.64;
extern "C" const unsigned char VELPersonalVpnClientVersionString[] =
    "@(#)PROGRAM:VELPersonalVpnClient  PROJECT:VELPersonalVpnClient-2.64.767.0\n";
