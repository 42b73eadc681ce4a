// The check for an identity an older installation kept per user: a
// certificate file and a private key in the user's support folder, the key
// also as an item of the user's default keychain, the identity itself among
// that keychain's identities. Such identities are no longer migrated; start-up
// only asks whether one is there, and when it is (and the system-wide
// installation is not) tells the user to reinstall.
//
// Nothing here throws; every failure is logged and becomes a result code.
// The key cipher, the configuration digest and the export pass phrase are
// build settings (LegacyIdentitySecrets.h) and never reach a log line, nor
// do keys or the location's pass phrase.
#pragma once

#include "common/VELIdentity.h"

#include <string>

struct LegacyIdentityLocation {
    std::string directory;  // the per-user support folder
    std::string passphrase; // of the legacy private key (the RID hash)
};

// Results of getLegacyIdentity.
enum LegacyIdentityResult : int {
    kLegacyIdentityFound = 0,
    kLegacyIdentityNotFound = 1,
    kLegacyIdentityUserAborted = 2,
};

// The keychain item that may hold the legacy private key.
inline constexpr const char* kLegacyKeyService = "Your Ombrix Tavelo Key";
inline constexpr const char* kLegacyKeyAccount = "key";

// "beta" counts as "production"; the legacy configuration (known by its
// digest) as "staging". Allowed when the two names then agree.
bool isMigrationAllowed(const std::string& fromConfig, const std::string& toConfig);

// Looks for the legacy identity in `location` and the user's keychain.
int getLegacyIdentity(const LegacyIdentityLocation& location, VELIdentity& identity);

// The first identity of the user's default keychain whose certificate has
// `subject` as its common name and `serial` as its serial number (both
// compared without regard to case; an empty serial matches any), taken out
// as PKCS#12 under the export pass phrase. `userAborted` is set when the
// user refused the export. Empty when none matches or a step fails.
VELIdentity getQtIdentity(const std::string& serial, const std::string& subject, bool& userAborted);

// Whether a certificate's serial (hexadecimal text, spaces allowed) is the
// wanted one: equal after leading zeros, without regard to case. An empty
// wanted serial matches any.
bool legacySerialMatches(const std::string& wanted, const std::string& certificateSerial);
