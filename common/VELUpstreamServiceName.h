// The analytics service's name: "omvpn-upstream." + the config name for an
// in-house client build (isInHouseClientAppName), else empty. It is the
// service's job label and the name its agent publishes; the helper framework
// and the desktop client declare it among their own customization values
// too, and all of them mean this one function.
#pragma once

#include <string>

std::string getUpstreamServiceName();
