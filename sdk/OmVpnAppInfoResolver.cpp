/*
 * Reads the application's name from the embedded configuration and its version from the bundle
 * around an executable, and reduces both to a small character set. The two are treated
 * differently: a name with a bad character is given up as empty, while a version is always turned
 * into digits and dots. A version lookup that fails at some step logs a warning and carries on
 * with the default, so callers see no error.
 */
#include "sdk/OmVpnAppInfoResolver.h"

#include "cruntime/sdk/VELSdkCustomization.h"
#include "platform/bundle/MainBundle.h"
#include "platform/process/ProcFs.h"
#include "sdk/OmVpnLog.h"

#include <cstdint>
#include <regex>

namespace {

const char* const kAppInfoComponent = "OmVpnAppInfoResolver";
const char* const kDefaultVersion = "0.0.0.0";
constexpr size_t kMaxVersionLength = 32;

// Shared by the check and the replacement, so the two agree: '_' is itself allowed, and a
// sanitized name passes the check.
const std::regex& unsupportedCharacter()
{
    static const std::regex pattern("[^A-Za-z0-9_.\\-]");
    return pattern;
}

// Strict UTF-8 to code points; false on any malformed sequence.
bool widen(const std::string& text, std::wstring& wide)
{
    wide.clear();
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            // Leads 0xC0 and 0xC1 could only start overlong forms and fall through to the refusal,
            // as does a stray continuation byte. Example: C3 A9 gives 3, then (3 << 6) | 0x29 =
            // 0xE9.
            code = lead;
        } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The lead byte alone does not exclude these: E0 80 80 decodes to 0, ED A0 80 to the
        // surrogate 0xD800, and F4 90 80 80 to 0x110000.
        const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
        if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        wide.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return true;
}

} // namespace

std::string OmVpnAppInfoResolver::getAppName()
{
    const std::string name = VELSdk::getUserAgentAppName();
    OmVpnLog::info(kAppInfoComponent, "Using app name from embedded config:%s", name.c_str());
    if (hasUnsupportedCharacters(name)) {
        OmVpnLog::warning(kAppInfoComponent, "App name has unsupported character(s)");
        return std::string();
    }
    return name;
}

std::string OmVpnAppInfoResolver::getAppVersion()
{
    std::string executable;
    if (OM::ProcFs::readOwnExecutablePath(executable) != 0)
        executable.clear();
    return appVersionOfExecutable(executable);
}

std::string OmVpnAppInfoResolver::appVersionOfExecutable(const std::string& executablePath)
{
    // The 7 is the length of the default text without its terminator and must change with it.
    std::wstring version(kDefaultVersion, kDefaultVersion + 7);
    std::string bundle;
    OM::PlistValue info;
    std::string error;
    // The order matters: each condition fills what the next one reads, first the bundle path, then
    // the dictionary.
    if (!OM::MainBundle::bundleOfExecutable(executablePath, bundle)) {
        OmVpnLog::warning(kAppInfoComponent, "Unable to resolve main bundle");
    } else if (!OM::MainBundle::readInfoDictionary(bundle, info, error)) {
        OmVpnLog::warning(kAppInfoComponent, "Unable to resolve main bundle");
        OmVpnLog::debug(kAppInfoComponent, "%s", error.c_str());
    } else if (const OM::PlistValue* type = info.find("CFBundlePackageType");
               !type || type->asString() != "APPL") {
        OmVpnLog::warning(kAppInfoComponent, "Unable to resolve application bundle");
    } else if (const OM::PlistValue* value = info.find("CFBundleVersion");
               !value || !value->is(OM::PlistValue::Type::String)) {
        OmVpnLog::warning(kAppInfoComponent, "CFBundleVersion is missing from app's Info.plist");
    } else {
        std::wstring wide;
        if (!widen(value->asString(), wide)) {
            OmVpnLog::warning(kAppInfoComponent, "Unable to convert CFString to UTF8");
            // A failed conversion leaves the characters before the bad byte behind; without this
            // they would pass for the version.
            wide.clear();
        }
        if (!wide.empty())
            version = wide;
    }
    return sanitizeVersion(version);
}

// Works on bytes, so a two-byte UTF-8 character becomes two underscores: "My App" gives "My_App",
// "Café" gives "Caf__".
std::string OmVpnAppInfoResolver::sanitizeAppName(const std::string& name)
{
    return std::regex_replace(name, unsupportedCharacter(), "_");
}

std::string OmVpnAppInfoResolver::sanitizeVersion(const std::wstring& version)
{
    std::string sanitized;
    const size_t length = version.size() < kMaxVersionLength ? version.size() : kMaxVersionLength;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = version[i];
        if (c == L'.' || (c >= L'0' && c <= L'9'))
            sanitized.push_back(static_cast<char>(c));
        else
            sanitized.push_back(static_cast<char>('0' + static_cast<uint32_t>(c) % 10));
    }
    return sanitized;
}

bool OmVpnAppInfoResolver::hasUnsupportedCharacters(const std::string& name)
{
    return std::regex_search(name, unsupportedCharacter());
}
