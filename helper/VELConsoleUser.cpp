// The console user and the language preference set from that user's
// languages (declared in VELLaunchDaemon.h, beside the jobs that use them).
#include "helper/VELLaunchDaemon.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "common/VELSystemUtil.h"
#include "platform/directory/Directory.h"
#include "platform/prefs/Preferences.h"
#include "platform/session/ConsoleUser.h"
#include "platform/session/UserLanguages.h"

namespace {

constexpr const char* kLanguageKey = "Language";
// The user the login screen runs as while nobody is logged in.
constexpr const char* kLoginScreenUser = "loginwindow";

std::string describe(const std::vector<std::string>& items)
{
    std::string text = "(";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + items[i];
    return text + ")";
}

} // namespace

std::string consoleUserName(const std::string& sessionUser)
{
    return sessionUser == kLoginScreenUser ? std::string() : sessionUser;
}

bool getCurrentUser(std::string& name, uid_t& uid, gid_t& gid)
{
    name.clear();
    const std::optional<uid_t> console = ConsoleUser::currentUid();
    const std::string user = ConsoleUser::current();
    if (!console || user.empty()) {
        OMLOG(OM::LogWarning) << "Unable to get current user";
        return false;
    }
    uid = *console;
    // The seat names the user by uid; the group comes from the account. A
    // console user the directory does not list (a prefix without that
    // account) keeps the common convention of a group with the user's id.
    OM::UserAccount account;
    gid = OM::Directory::userById(uid, account) ? account.gid : static_cast<gid_t>(uid);
    name = consoleUserName(user);
    return true;
}

void VelPreferredLanguageForUidFromSupportedLanguages(uid_t uid)
{
    const char* function = "VelPreferredLanguageForUidFromSupportedLanguages";
    const std::string domain = getCustomizationValue(CustomizationKey::BundleId, "");
    if (OM::Preferences::copyValue(kLanguageKey, domain, OM::PrefScope::AnyUser))
        return;
    // The user's languages are read by root from the user's account and
    // session settings: the process keeps its own identity throughout, so
    // no other thread of this root process ever runs as the user.
    std::string language;
    const std::vector<std::string> preferred = OM::preferredLanguagesOfUser(uid);
    if (!preferred.empty()) {
        OM::Log(OM::LogInfo, function) << "Consoler Users Languages: " << describe(preferred);
        const std::vector<std::string> matches = matchSupportedLanguages(preferred);
        OM::Log(OM::LogInfo, function) << "Bundle's preferences: " << describe(matches);
        if (!matches.empty())
            language = matches.front();
    }
    if (language.empty())
        language = "en";
    OM::Preferences::setValue(kLanguageKey, OM::PrefValue::string(language), domain, OM::PrefScope::AnyUser);
    if (!OM::Preferences::synchronize(domain, OM::PrefScope::AnyUser))
        OM::Log(OM::LogError, function) << "Unable to write " << kLanguageKey << " into " << domain;
}
