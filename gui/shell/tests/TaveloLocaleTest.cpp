// The language and country tables, the application locale and web tag the
// current language and the system region give, native country names, and the
// Qt Quick Controls translation installed from the bundle's copy of Debian's
// files (this test runs from a folder whose ../Resources is the bundle's).
#include "gui/shell/TaveloLocale.h"
#include "gui/shell/TaveloTranslator.h"

#include "tests/support/LogRecorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// As std::string, the texts compare with plain literals and print readably when a check fails.
std::string str(const QString& text) { return text.toStdString(); }

// The user's region comes from the messages locale; each scope sets it and
// restores English and an unset environment afterwards.
class RegionAndLanguage {
public:
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, so the first two must go before LANG can
    // decide the region. A refused language is reported with EXPECT, as a constructor cannot use
    // ASSERT.
    RegionAndLanguage(const char* language, const char* lang)
    {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", lang, 1);
        EXPECT_TRUE(TaveloTranslator::setCurrentLanguage(language)) << language;
    }
    // The language is shared by the whole process, so it must go back even when a test leaves
    // early.
    ~RegionAndLanguage()
    {
        unsetenv("LANG");
        TaveloTranslator::setCurrentLanguage(QStringLiteral("en"));
    }
    // A copy would reset the language and LANG when it is destroyed, while the first scope is
    // still in use.
    RegionAndLanguage(const RegionAndLanguage&) = delete;
    RegionAndLanguage& operator=(const RegionAndLanguage&) = delete;
};

TEST(TaveloLocaleTables, LanguagesAndCountriesAsQtKnowsThem)
{
    const QStringList& languages = supportedLanguages();
    // An ASSERT, because the fixed positions read below need the full list.
    ASSERT_EQ(languages.size(), 20);
    EXPECT_EQ(str(languages.first()), "cs");
    EXPECT_EQ(str(languages.at(7)), "fr_CA");
    EXPECT_EQ(str(languages.at(16)), "pt_BR");
    EXPECT_EQ(str(languages.last()), "zh_HK");

    // Every country's code is the one Qt's own locales of that country carry.
    const auto& codes = countryCodes();
    ASSERT_EQ(codes.size(), 23);
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it) {
        SCOPED_TRACE(str(it.value()));
        // Every locale Qt knows for the country, whatever its language or script.
        const auto locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, it.key());
        // With no locale the loop below would check nothing and still pass.
        ASSERT_FALSE(locales.isEmpty());
        // The underscore makes the whole country part match: "de_DE" ends in "_DE".
        for (const QLocale& locale : locales)
            EXPECT_TRUE(locale.name().endsWith(QLatin1Char('_') + it.value())) << str(locale.name());
        EXPECT_EQ(str(countryCodeForCountry(it.key())), str(it.value()));
        // Looking up both ways also shows that no two countries share a code.
        EXPECT_EQ(countryForCountryCode(it.value()), it.key());
    }
}

TEST(TaveloLocaleTables, CountryLookupsInAnyCase)
{
    // Only the case of the letters is forgiven. "AU" is a real code but not in the table, and
    // "DEU" and " DE" show that nothing is shortened or trimmed to fit.
    const struct {
        const char* code;
        QLocale::Country country;
    } rows[] = {
        {"de", QLocale::Germany},      {"DE", QLocale::Germany},    {"gB", QLocale::UnitedKingdom},
        {"hk", QLocale::HongKong},     {"", QLocale::AnyCountry},   {"AU", QLocale::AnyCountry},
        {"DEU", QLocale::AnyCountry},  {" DE", QLocale::AnyCountry},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(countryForCountryCode(row.code), row.country);
    }
    EXPECT_EQ(str(countryCodeForCountry(QLocale::Germany)), "DE");
    EXPECT_EQ(str(countryCodeForCountry(QLocale::Australia)), "");
    EXPECT_EQ(str(countryCodeForCountry(QLocale::AnyCountry)), "");
}

TEST(TaveloLocaleRegion, AppLocaleAndWebTagFollowLanguageAndRegion)
{
    // A region counts only if its country is in the table: English in Australia falls back to
    // plain "en" and the tag "global", just as with the C locale. A language with its own country
    // keeps it, so pt_BR stays pt_BR in Germany. German in the United States gives the locale
    // de_US, but the web tag stays "de".
    const struct {
        const char* language;
        const char* lang;
        const char* localeName;
        const char* webTag;
    } rows[] = {
        {"en", "en_GB.UTF-8", "en_GB", "en-GB"},
        {"en", "en_AU.UTF-8", "en", "global"},
        {"en", "en_US.UTF-8", "en_US", "en-US"},
        {"en", "C.UTF-8", "en", "global"},
        {"pt_BR", "de_DE.UTF-8", "pt_BR", "pt-BR"},
        {"pt_BR", "en_AU.UTF-8", "pt_BR", "pt-BR"},
        {"de", "en_US.UTF-8", "de_US", "de"},
        {"fr_CA", "fr_FR.UTF-8", "fr_CA", "fr-CA"},
        {"zh_HK", "zh_HK.UTF-8", "zh_HK", "zh-HK"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language) + " in " + row.lang);
        // The scope must stand before the locale is asked for, and it lasts to the end of the row.
        RegionAndLanguage scope(row.language, row.lang);
        testsupport::LogRecorder log;
        EXPECT_EQ(getAppLocale(), QLocale(QString::fromUtf8(row.localeName)));
        const auto lines = log.lines();
        // QLocale may settle on a locale it knows when it has no data for the pair, so two names
        // can compare equal above. The log holds the name that was asked for, and the whole line
        // must match, so "en" is not satisfied by "en_GB".
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("getLocaleForLanguageAndLocation: QLocale str:") + row.localeName),
                  lines.end())
            << log.text();
        EXPECT_EQ(str(getWebLocale()), row.webTag);
    }
}

TEST(TaveloLocaleRegion, NativeCountryNames)
{
    const struct {
        const char* code;
        const char* name;
    } rows[] = {
        {"FI", "Suomi"},
        {"fi", "Suomi"},
        {"DE", "Deutschland"},
        {"hu", "Magyarország"},
        {"JP", "日本"},
        {"ZZ", ""},
        {"", ""},
    };
    // The code is taken in either case, and an unknown or empty one gives an empty name.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(str(getNativeCountryName(row.code)), row.name);
    }
}

// Looked up through the application, as Qt Quick Controls' own texts are.
std::string controlsCancel() { return str(QCoreApplication::translate("DefaultFileDialog", "Cancel")); }

TEST(TaveloLocaleControls, InstallsTheControlsTranslationOfTheLanguage)
{
    int argc = 1;
    char name[] = "tavelo_locale_test";
    char* argv[] = {name, nullptr};
    // Translators are installed on the application object, so one must exist. It keeps a reference
    // to argc, which therefore has to outlive it.
    QCoreApplication app(argc, argv);
    const QLocale previous;
    EXPECT_EQ(controlsCancel(), "Cancel");

    // The order is part of the test. German comes first so that "pt" can show its removal, and
    // again last to show that installing still works after a language without a file.
    const struct {
        const char* language;
        bool installed;
        const char* cancel;
    } rows[] = {
        {"de", true, "Abbrechen"},
        {"pt", false, "Cancel"}, // only pt_BR exists: the German one is gone all the same
        {"fr_CA", true, "Annuler"}, // through qtquickcontrols_fr.qm
        {"sv", false, "Cancel"},
        {"de", true, "Abbrechen"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        RegionAndLanguage scope(row.language, "de_DE.UTF-8");
        testsupport::LogRecorder log;
        EXPECT_EQ(TaveloTranslator::installDefaultTranslator(), row.installed);
        EXPECT_EQ(controlsCancel(), row.cancel);
        // The default locale is set either way.
        EXPECT_EQ(QLocale(), getAppLocale());
        // The message carries the requested language, so French Canadian is logged as
        // qtquickcontrols_fr_CA.qm although the texts come from the plain French file.
        const std::string loaded =
            std::string("Loaded default translation from file:qtquickcontrols_") + row.language + ".qm, success:true";
        EXPECT_EQ(log.contains(OM::LogInfo, loaded), row.installed) << log.textWithLevels();
    }
    // Taken off while the application still exists; the default locale goes back as well, so that
    // later tests inherit neither.
    QCoreApplication::removeTranslator(&qtQuickControlsTranslator());
    QLocale::setDefault(previous);
}

} // namespace
