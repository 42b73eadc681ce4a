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
#include <mutex>
#include <vector>

class VELHelperTool;
class VELKeyChain;

// `migrationData` (may be null): a PKCS#12 to take the identity from;
// `reinstallNeeded` is set by the keychain.
bool initializeKeyChainForHelperTool(const VELHelperTool& helper, VELKeyChain& keychain,
                                     const std::vector<uint8_t>* migrationData, bool& reinstallNeeded);

// The helper's keychain objects (VELKeyChain::instance() and
// temporaryInstance()) are process-wide and not locked themselves, while
// each client connection runs its commands on a queue of its own. Every use
// of them in the helper, from the check whether the main keychain is made
// through its making to an item stored, holds this lock: a first call
// repeated while the first one still makes the keychain (a client that gave
// up waiting and asked again) waits for it and finds it made, instead of
// making another beside it.
std::unique_lock<std::mutex> lockHelperKeychains();
