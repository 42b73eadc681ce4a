// The language preference set from the console user's languages, read from
// the account and session settings of a temporary root prefix.
#include "helper/VELLaunchDaemon.h"

#include "common/VELCustomization.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// The passwd line written in SetUp spells this number out, so the two must change together.
constexpr uid_t kUserUid = 4343;
const char* const kDomain = "com.ombrix.langtest";

class LanguagePreferenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("OMVPN_ROOT", m_root.path().c_str(), 1);
        installCustomizationMapForTesting({{"config", "langtest"}, {"BundleId", kDomain}});
        std::filesystem::create_directories(m_root.file("etc"));
        std::filesystem::create_directories(home() + "/.config");
        // The account's home is given with the temporary root already in it, so the path in the
        // record is the real place of the test's files.
        testsupport::writeFile(m_root.file("etc/passwd"),
                               "root:x:0:0::/root:/bin/sh\nlang:x:4343:4343::" + home() + ":/bin/sh\n");
        OM::Preferences::resetProcessState();
    }
    void TearDown() override
    {
        OM::Preferences::resetProcessState();
        clearCustomizationForTesting();
        ::unsetenv("OMVPN_ROOT");
    }
    std::string home() const { return m_root.file("home/lang"); }
    // Process state is dropped first, so the answer does not rest on what an earlier call left in
    // memory. "(none)" keeps a missing preference apart from a stored empty string, which one test
    // relies on.
    std::string stored()
    {
        OM::Preferences::resetProcessState();
        const auto value = OM::Preferences::copyValue("Language", kDomain, OM::PrefScope::AnyUser);
        return value ? value->toString() : "(none)";
    }
    void write(const std::string& relative, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(m_root.file(relative)).parent_path());
        testsupport::writeFile(m_root.file(relative), text);
    }

    testsupport::TempDir m_root;
};

TEST_F(LanguagePreferenceTest, FirstSupportedLanguageOfTheUserElseEnglish)
{
    const std::string userLocale = "home/lang/.config/locale.conf";
    // In the session row eo is passed over as unsupported and de_AT is reduced to de, so neither
    // fr, LANG nor the system file is reached. pt_BR and fr_CA keep their region.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected;
    } rows[] = {
        {"nothing known", {}, "en"},
        {"account language", {{"var/lib/AccountsService/users/lang", "[User]\nLanguage=pt_BR.UTF-8\n"}}, "pt_BR"},
        {"session locale, first usable entry",
         {{userLocale, "LANGUAGE=eo:de_AT:fr\nLANG=it_IT.UTF-8\n"}, {"etc/locale.conf", "LANG=ja_JP.UTF-8\n"}}, "de"},
        {"account before session",
         {{"var/lib/AccountsService/users/lang", "Language=fi_FI.UTF-8\n"}, {userLocale, "LANG=sv_SE.UTF-8\n"}}, "fi"},
        {"system locale", {{"etc/locale.conf", "LANG=\"ja_JP.UTF-8\"\n"}}, "ja"},
        {"system default locale", {{"etc/default/locale", "LANG=fr_CA.UTF-8\n"}}, "fr_CA"},
        {"nothing supported", {{userLocale, "LANG=eo.UTF-8\n"}, {"etc/locale.conf", "LANG=C.UTF-8\n"}}, "en"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing var takes away both the account record and the preference stored by the row
        // before. A preference left behind would be kept as it is, and each later row would see
        // the first row's result.
        std::filesystem::remove_all(m_root.file("var"));
        std::filesystem::remove(m_root.file(userLocale));
        std::filesystem::remove(m_root.file("etc/locale.conf"));
        std::filesystem::remove_all(m_root.file("etc/default"));
        for (const auto& [path, text] : row.files)
            write(path, text);
        OM::Preferences::resetProcessState();
        VelPreferredLanguageForUidFromSupportedLanguages(kUserUid);
        EXPECT_EQ(stored(), row.expected);
    }
}

TEST_F(LanguagePreferenceTest, PresentPreferenceIsLeftAloneWhateverItsValue)
{
    write("home/lang/.config/locale.conf", "LANG=de_DE.UTF-8\n");
    // The locale file would give de, so any overwrite shows. The empty string counts as present
    // too: existence decides, not content.
    for (const char* present : {"xx", "en", ""}) {
        OM::Preferences::setValue("Language", OM::PrefValue::string(present), kDomain, OM::PrefScope::AnyUser);
        ASSERT_TRUE(OM::Preferences::synchronize(kDomain, OM::PrefScope::AnyUser));
        VelPreferredLanguageForUidFromSupportedLanguages(kUserUid);
        EXPECT_EQ(stored(), present);
    }
}

TEST_F(LanguagePreferenceTest, UserFileThatLeadsElsewhereIsNotRead)
{
    // The user's own file is read by root: a link to another file, or a file
    // of another user, is passed over.
    write("elsewhere.conf", "LANG=ko_KR.UTF-8\n");
    // The link's target holds a language that is supported, as the end of this test shows, so "en"
    // can only come from passing the link over.
    std::filesystem::create_symlink(m_root.file("elsewhere.conf"), home() + "/.config/locale.conf");
    VelPreferredLanguageForUidFromSupportedLanguages(kUserUid);
    EXPECT_EQ(stored(), "en");
    // Giving a file to another user needs root, so the ownership part runs only then.
    if (::geteuid() == 0) {
        std::filesystem::remove(home() + "/.config/locale.conf");
        write("home/lang/.config/locale.conf", "LANG=ko_KR.UTF-8\n");
        ASSERT_EQ(::chown((home() + "/.config/locale.conf").c_str(), 4444, 4444), 0);
        // The call before has stored "en", and a present preference is left alone. Without this
        // removal the next call would prove nothing.
        std::filesystem::remove(m_root.file("var/lib/ombrix/preferences/" + std::string(kDomain) + ".json"));
        OM::Preferences::resetProcessState();
        VelPreferredLanguageForUidFromSupportedLanguages(kUserUid);
        EXPECT_EQ(stored(), "en");
        // Same path and content, now owned by the account: the result turns to ko, so ownership
        // alone made the difference above.
        ASSERT_EQ(::chown((home() + "/.config/locale.conf").c_str(), kUserUid, kUserUid), 0);
        std::filesystem::remove(m_root.file("var/lib/ombrix/preferences/" + std::string(kDomain) + ".json"));
        OM::Preferences::resetProcessState();
        VelPreferredLanguageForUidFromSupportedLanguages(kUserUid);
        EXPECT_EQ(stored(), "ko");
    }
}

TEST_F(LanguagePreferenceTest, ProcessNeverTakesTheUsersIdentity)
{
    // Another thread of the process watches its effective uid throughout.
    write("var/lib/AccountsService/users/lang", "Language=nl_NL.UTF-8\n");
    const uid_t own = ::geteuid();
    std::atomic<bool> done{false};
    std::atomic<bool> changed{false};
    // The effective uid belongs to the whole process, so a switch made by the main thread would be
    // visible here. Polling can miss a short change; the twenty calls below give it more chances.
    std::thread watcher([&] {
        while (!done)
            if (::geteuid() != own)
                changed = true;
    });
    for (int i = 0; i < 20; ++i) {
        // Each round starts without a stored preference, so the languages are looked up again
        // every time.
        std::filesystem::remove(m_root.file("var/lib/ombrix/preferences/" + std::string(kDomain) + ".json"));
        OM::Preferences::resetProcessState();
        VelPreferredLanguageForUidFromSupportedLanguages(kUserUid);
    }
    // Set before the join, as the watcher loops until it sees this flag.
    done = true;
    watcher.join();
    EXPECT_FALSE(changed);
    EXPECT_EQ(stored(), "nl");
}

} // namespace
