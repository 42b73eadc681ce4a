// initializeKeyChainForHelperTool: opens or creates one of the product
// keychains for the helper, once the applications that will be trusted with
// it have been checked.
//
// The applications are the helper's application bundle and the engine
// executable, in that order; each must meet the clients' signature
// requirement (with the customization's minimum-version clause) before the
// keychain is touched, so a replaced application never gains access to it.
#pragma once

#include <cstdint>
#include <vector>

class VELHelperTool;
class VELKeyChain;

// `migrationData` (may be null): a PKCS#12 to take the identity from;
// `reinstallNeeded` is set by the keychain.
bool initializeKeyChainForHelperTool(const VELHelperTool& helper, VELKeyChain& keychain,
                                     const std::vector<uint8_t>* migrationData, bool& reinstallNeeded);
