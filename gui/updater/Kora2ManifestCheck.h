// The signed-manifest check of a downloaded update folder: the crypto module
// and a verification context around one run of the manifest library.
//
// The chain is judged at the time of the check, never at the time of
// signing the signer wrote into the manifest: a key that was retired or a
// certificate that expired cannot sign by backdating. The crypto module is
// cleaned up only when this check initialised it; one that another user in
// the process has running is used as it is, one in its error state fails.
#pragma once

#include <string>

struct Kora2ManifestCheck {
    std::string manifestFileName; // inside the update folder; left out of the folder comparison
    std::string authTag;          // the tag text the signer must hold
    std::string aclDirectory;     // extra trusted ACL entries; empty: none
};

// True when the folder's signed manifest verifies; false with one log line
// at level 2 naming the failed step and its code.
bool verifyKora2Manifest(const Kora2ManifestCheck& check, const std::string& updateDirectory);
