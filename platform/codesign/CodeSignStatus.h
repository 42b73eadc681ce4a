// Status codes of code-signature operations. The values follow the platform
// the system was first written for, so log lines and callers that compare
// codes read the same everywhere; 0 is success.
#pragma once

namespace OM {

enum CodeSignStatus : int {
    CodeSignOk = 0,
    CodeSignStaticCodeNotFound = -67068, // no such file, or not a file or bundle
    CodeSignNoSuchCode = -67065,         // the peer process has gone
    CodeSignUnsigned = -67062,           // no signature beside the file
    CodeSignSignatureFailed = -67061,    // signature broken or the file changed after signing
    CodeSignNotVerifiable = -67060,      // signer does not chain to the signing anchor
    CodeSignRequirementInvalid = -67052, // requirement text cannot be compiled
    CodeSignRequirementFailed = -67050,  // valid signature, requirement not met
    CodeSignBadObjectFormat = -67049,    // signature contents malformed
    CodeSignUntrustedLoadedCode = -67034, // the process runs code we do not trust beside its own
};

// Text for a status, for log lines; unknown codes give a generic text.
const char* codeSignStatusText(int status);

} // namespace OM
