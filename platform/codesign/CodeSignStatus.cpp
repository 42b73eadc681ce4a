/*
 * Maps a status number to a fixed English sentence through a single switch, with no state.
 */
#include "platform/codesign/CodeSignStatus.h"

namespace OM {

// The results are string literals: they stay valid for the whole run and must not be freed.
const char* codeSignStatusText(int status)
{
    switch (status) {
    case CodeSignOk: return "No error.";
    case CodeSignStaticCodeNotFound: return "The code could not be found.";
    case CodeSignNoSuchCode: return "The process is no longer running.";
    case CodeSignUnsigned: return "The code object is not signed at all.";
    case CodeSignSignatureFailed: return "Invalid signature (code or signature have been modified).";
    case CodeSignNotVerifiable: return "The signature does not chain to the signing anchor.";
    case CodeSignRequirementInvalid: return "The code requirement is not valid.";
    case CodeSignRequirementFailed: return "The code failed to satisfy the code requirement.";
    case CodeSignBadObjectFormat: return "The signature contents are malformed.";
    case CodeSignUntrustedLoadedCode: return "The process has loaded code that is not trusted.";
    // The parameter is a plain int, so values outside the enum can arrive; 5, for example, ends
    // here.
    default: return "Unknown code-signature status.";
    }
}

} // namespace OM
