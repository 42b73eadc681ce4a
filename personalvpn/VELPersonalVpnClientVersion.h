// The framework's version, as a number and as text carrying the project
// version.
#pragma once

extern "C" {
__attribute__((visibility("default"))) extern const double VELPersonalVpnClientVersionNumber;
__attribute__((visibility("default"))) extern const unsigned char VELPersonalVpnClientVersionString[];
}
