// OmVpnAppInfoResolver: the application name and version that the SDK puts
// into the user agent it sends to the engine, and the rules that make a
// name or version given by the GUI safe to send.
#pragma once

#include <string>

class OmVpnAppInfoResolver {
public:
    // The customization's "UserAgentAppName"; empty when it holds a
    // character outside letters, digits, '_', '-' and '.'.
    static std::string getAppName();
    // "CFBundleVersion" of the running application bundle's Info.plist,
    // sanitized; "0.0.0.0" outside an application bundle or without one.
    static std::string getAppVersion();
    // Every unsupported character becomes "_".
    static std::string sanitizeAppName(const std::string& name);
    // The first 32 characters; '.' and '0'-'9' stay, any other character
    // becomes the digit of its code modulo 10 ('b', 98, becomes '8').
    static std::string sanitizeVersion(const std::wstring& version);
    static bool hasUnsupportedCharacters(const std::string& name);

    // The rule of getAppVersion for the bundle of a given executable path
    // (getAppVersion uses this process's own).
    static std::string appVersionOfExecutable(const std::string& executablePath);
};
