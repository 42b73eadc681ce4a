/*
 * Turns environment variables, file status, version strings, status codes and random bytes into
 * plain answers about the host. Every language lookup ends in matchLanguage, which reduces one
 * preference to a bare code and tries it whole, then without its territory; its callers differ in
 * whether they stop at the first hit or gather them. The two file tests build on checkPathExists,
 * and both log helpers on writeOSStatus. The code keeps no mutable state of its own, as its two
 * function statics are const.
 */
#include "common/VELSystemUtil.h"

#include "common/VELCustomization.h"
#include "platform/machine/OmMachine.h"
#include "platform/paths/OmPaths.h"

#include <openssl/rand.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can yield for bytes above 0x7f.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "pt_BR.UTF-8@euro" and "pt-BR" both become "pt_br".
std::string normalizedLanguage(const std::string& preference)
{
    std::string code = preference.substr(0, preference.find_first_of(".@"));
    std::replace(code.begin(), code.end(), '-', '_');
    return lower(code);
}

// Returns the listed spelling, or an empty string when nothing fits. "pt_PT" misses as a whole and
// falls back to "pt"; "zh_CN" falls back to "zh", which is not in the list, so it gives nothing.
std::string matchLanguage(const std::string& preference)
{
    const std::string code = normalizedLanguage(preference);
    // The C and POSIX locales name no language, so the caller moves on to its next preference;
    // "C.UTF-8" arrives here as "c".
    if (code.empty() || code == "c" || code == "posix")
        return std::string();
    const std::vector<std::string>& supported = supportedLanguageCodes();
    for (const std::string& candidate : supported) {
        // The list spells territories in capitals, so the candidate is lowered for the comparison
        // but returned in its listed form: "pt-br" gives "pt_BR".
        if (lower(candidate) == code)
            return candidate;
    }
    std::string language = code.substr(0, code.find('_'));
    // Norwegian is offered as Bokmål; the generic code asks for it too.
    if (language == "no")
        language = "nb";
    for (const std::string& candidate : supported) {
        if (candidate == language)
            return candidate;
    }
    return std::string();
}

} // namespace

const std::vector<std::string>& supportedLanguageCodes()
{
    static const std::vector<std::string> languages = {"cs", "da", "de", "en", "es", "fi", "fr", "fr_CA", "hu", "it",
                                                       "ja", "ko", "nb", "nl", "pl", "pt", "pt_BR", "ru", "sv", "zh_HK"};
    return languages;
}

std::vector<std::string> preferredLanguagesFromEnvironment()
{
    std::vector<std::string> preferences;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::stringstream stream(list);
        std::string item;
        while (std::getline(stream, item, ':')) {
            if (!item.empty())
                preferences.push_back(item);
        }
    }
    // Only the first of the three that is set and not empty counts, and it goes behind the
    // LANGUAGE entries: LANGUAGE="de::fr" with LANG="it_IT.UTF-8" gives de, fr, it_IT.UTF-8.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            preferences.push_back(value);
            break;
        }
    }
    return preferences;
}

std::string resolveDefaultLanguage(const std::vector<std::string>& preferredLanguages)
{
    // The order of the preferences outranks closeness: {"pt_PT", "fr_CA"} gives "pt", though
    // "fr_CA" is an exact entry.
    for (const std::string& preference : preferredLanguages) {
        const std::string match = matchLanguage(preference);
        if (!match.empty()) {
            OMLOG(OM::LogInfo) << "Resolved default language:" << match;
            return match;
        }
    }
    OMLOG(OM::LogWarning) << "Unable to resolve default language. Using 'en'.";
    return "en";
}

std::vector<std::string> matchSupportedLanguages(const std::vector<std::string>& preferredLanguages)
{
    std::vector<std::string> matches;
    for (const std::string& preference : preferredLanguages) {
        const std::string match = matchLanguage(preference);
        // Different preferences can meet in one code: {"en_US", "en_GB", "fr"} gives en, fr.
        if (!match.empty() && std::find(matches.begin(), matches.end(), match) == matches.end())
            matches.push_back(match);
    }
    return matches;
}

std::string resolveDefaultLanguage()
{
    return resolveDefaultLanguage(preferredLanguagesFromEnvironment());
}

std::string getUserSupportFolder()
{
    return OmPaths::join(OmPaths::userMakerSupportFolder(), getSupportFolder());
}

std::string getSystemSupportFolder()
{
    return OmPaths::join(OmPaths::makerSupportFolder(), getSupportFolder());
}

std::string getSystemLogFolder()
{
    return OmPaths::join(OmPaths::makerLogFolder(), getSupportFolder());
}

bool checkPathExists(const std::string& path, bool& isDirectory, bool& isSymbolicLink)
{
    isDirectory = false;
    isSymbolicLink = false;
    struct stat target {};
    // stat follows links, so a link whose target is gone counts as missing and both flags stay
    // false.
    if (path.empty() || stat(path.c_str(), &target) != 0)
        return false;
    isDirectory = S_ISDIR(target.st_mode);
    struct stat self {};
    // stat has already looked through a link, so lstat is needed to see the link itself.
    isSymbolicLink = lstat(path.c_str(), &self) == 0 && S_ISLNK(self.st_mode);
    return true;
}

bool directoryExists(const std::string& path)
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    return checkPathExists(path, isDirectory, isSymbolicLink) && isDirectory && !isSymbolicLink;
}

bool isRegularFile(const std::string& path)
{
    bool isDirectory = false;
    bool isSymbolicLink = false;
    return checkPathExists(path, isDirectory, isSymbolicLink) && !isDirectory && !isSymbolicLink;
}

// Parsing stops at the first part without digits and leaves the rest 0: "22.04" gives 22, 4, 0,
// while an empty or non-numeric text gives 0, 0, 0 and false.
bool getOSVersion(int& major, int& minor, int& patch)
{
    major = minor = patch = 0;
    const std::string version = OmMachine::osVersionId();
    int* parts[] = {&major, &minor, &patch};
    size_t position = 0;
    for (int* part : parts) {
        size_t end = position;
        // At most nine digits are taken, so the largest possible part, 999999999, fits an int.
        while (end < version.size() && std::isdigit(static_cast<unsigned char>(version[end])) && end - position < 9)
            ++end;
        if (end == position)
            break;
        *part = std::atoi(version.substr(position, end - position).c_str());
        if (end >= version.size() || version[end] != '.')
            break;
        position = end + 1;
    }
    return major > 0;
}

bool isIntelCpu()
{
    return OmMachine::cpuModelName().compare(0, 8, "Intel(R)") == 0;
}

bool isAppSandboxed()
{
    // No sandbox entitlements exist here; the answer is fixed for the process.
    static const bool sandboxed = false;
    return sandboxed;
}

void writeOSStatus(std::ostream& stream, OM::OSStatus status)
{
    const std::ios_base::fmtflags flags = stream.flags();
    // The cast shows negative codes as two's complement: -25300 prints as 0xffff9d2c. There is no
    // padding, so 0 prints as 0x0.
    stream << "0x" << std::hex << std::nouppercase << static_cast<uint32_t>(status);
    stream.flags(flags);
    if (const char* message = OM::keychainStatusMessage(status))
        stream << ' ' << message;
}

std::string createUuid()
{
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        OMLOG(OM::LogWarning) << "Failed to generate uuid";
        return std::string();
    }
    // The masks keep the random low bits and set the fixed high ones: 0xab becomes 0x4b here, and
    // 0xff becomes 0xbf in the next line.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    // 32 hex digits, 4 dashes, 2 braces and the final NUL make 39.
    char text[39];
    std::snprintf(text, sizeof text,
                  "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                  bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

namespace OM {

Log& operator<<(Log& record, OSStatusItem item)
{
    // Returning early spares building the text for a record that is not active.
    if (!record.isActive())
        return record;
    std::ostringstream text;
    writeOSStatus(text, item.status);
    return record.appendItem(text.str());
}

void appendOSStatus(Log& record, const char* label, OSStatus status)
{
    if (!record.isActive())
        return;
    std::ostringstream text;
    writeOSStatus(text, status);
    record.appendKeyValue(label, text.str());
}

} // namespace OM
