// What the OmVpnSDK library exports. It is built with hidden visibility:
// only classes and functions marked here are visible to programs that load
// it, and its link map (OmVpnSDK.map) narrows the exports to the API.
#pragma once

#define OMVPN_SDK_EXPORT __attribute__((visibility("default")))
