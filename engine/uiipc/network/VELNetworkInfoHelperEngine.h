// The engine's side of VELNetworkInfoHelper: the trusted-network blob reader
// and the address list helpers (declared in ipc/VELNetworkInfoHelper.h,
// defined in VELNetworkInfoHelperEngine.cpp), and the link-local test.
//
// Trusted-network blob (setting "TrustedNetworks"), integers big-endian:
//   magic 46226799, version (read, not checked), signed count, then per
//   entry: signature, adapter, displayName, extraInfo as string records
//   (common/VELStreamString.h), trusted (1 byte), networkType (4 bytes).
// Fields the data no longer covers read as empty, false or 0; reading stops
// at the end of the data instead of making up empty entries for a count the
// data cannot hold (each entry needs at least 21 bytes).
#pragma once

#include "ipc/VELNetworkInfoHelper.h"

// True when the address text begins with "169.254" or "fe80::".
bool isLinkLocalAddress(const VELNetworkInfoHelper::AddressInfo& info);

// True when at least one entry is not link-local.
bool hasUsableAddress(const VELNetworkInfoHelper::AddressList& list);
