// Small host-facing helpers shared by the support library and the engine: the
// user-interface language, the product's folders, file tests, the OS version,
// the sandbox test, the text of status codes in log lines and new UUIDs.
//
// Nothing here throws; all functions may be called from any thread. Host
// facts come from the platform modules (paths, machine, keychain status texts).
#pragma once

#include "common/Log.h"
#include "platform/keychain/KeychainStatus.h"

#include <ostream>
#include <string>
#include <vector>

// The 20 supported user-interface languages, in order.
const std::vector<std::string>& supportedLanguageCodes();

// The supported language that best serves the user's preferred languages
// (LANGUAGE, then LC_ALL, LC_MESSAGES or LANG); "en" with a warning when none
// fits.
std::string resolveDefaultLanguage();
// The same for an explicit list of preferences, most wanted first; entries
// may carry a territory, codeset and modifier ("pt_BR.UTF-8", "fr-CA").
std::string resolveDefaultLanguage(const std::vector<std::string>& preferredLanguages);
// Every supported language that serves one of the preferences, in the order
// of the preferences and each once; empty when none fits.
std::vector<std::string> matchSupportedLanguages(const std::vector<std::string>& preferredLanguages);
// The user's preferred languages as the environment gives them.
std::vector<std::string> preferredLanguagesFromEnvironment();

// The product's folders: the maker's folder (of the current user, shared, or
// of logs) followed by the customization's "SupportFolder". Root's user
// folder is the shared one.
std::string getUserSupportFolder();
std::string getSystemSupportFolder();
std::string getSystemLogFolder();

// Whether `path` exists (following links); sets whether it is a directory
// (after following links) and whether the path itself is a symbolic link.
bool checkPathExists(const std::string& path, bool& isDirectory, bool& isSymbolicLink);
// An existing directory that is not a symbolic link.
bool directoryExists(const std::string& path);
// An existing non-directory that is not a symbolic link.
bool isRegularFile(const std::string& path);

// Major, minor and patch of the distribution's version; true when the major
// version is above 0.
bool getOSVersion(int& major, int& minor, int& patch);

// Whether the processor's model name begins with "Intel(R)".
bool isIntelCpu();

// Processes here never run inside an application sandbox; computed once.
bool isAppSandboxed();

// "0x", the status as 32-bit lower-case hexadecimal, then a blank and the
// status's text when one is known. The stream's number formatting is left as
// it was, so later numbers are not printed in hexadecimal by surprise.
void writeOSStatus(std::ostream& stream, OM::OSStatus status);

// A new random UUID, lower-case, in braces (38 characters); "" with the
// warning "Failed to generate uuid" when no random bytes could be had.
std::string createUuid();

namespace OM {

// Streams a status into a record as writeOSStatus writes it:
//   OMLOG(LogError) << "SecItemCopyMatching failed: " << OM::osStatus(status);
struct OSStatusItem {
    OSStatus status;
};
inline OSStatusItem osStatus(OSStatus status)
{
    return OSStatusItem{status};
}
Log& operator<<(Log& record, OSStatusItem item);
inline Log& operator<<(Log&& record, OSStatusItem item)
{
    return record << item;
}

// The label, the record's key/value separator and the status text.
void appendOSStatus(Log& record, const char* label, OSStatus status);

} // namespace OM
