// The values the helper framework builds from the customization and from
// where its own library lies. The customization's own values (service user,
// folders, socket paths) are the common reader's (VELCustomization.h,
// VELSystemUtil.h); the admin log folder is getSystemLogFolder() and the
// root support folder getUserSupportFolder() as root sees it.
#pragma once

#include <string>

// "omvpn-upstream." + the config name for an in-house client build, else
// empty: the analytics service's job label and service name.
std::string getUpstreamServiceName();

// A file inside the framework: `relativePath` beside the framework's own
// library file (found by the address of this function). Empty when the
// library file cannot be named or is not a regular file (a link does not count).
std::string getFrameworkFile(const std::string& relativePath);

// The engine executable the framework carries.
constexpr const char* kFrameworkServiceExecutable = "Helpers/omvpn-service";
// The openvpn the framework carries (a signed copy of the system's).
constexpr const char* kFrameworkOpenVpnExecutable = "Helpers/openvpn";

// What openvpn's signature must meet: the engine's requirement with every
// `identifier "omvpn-service"` clause naming openvpn instead, and nothing
// else changed (no version clause: openvpn has its own versions).
std::string openVpnSignatureRequirement(const std::string& allowedClientsSignature);
