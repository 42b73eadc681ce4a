/*
 * Turns the current language and the system's region code into locales, web tags and country
 * names, and switches the default locale and the Qt Quick Controls texts to match. The region code
 * goes through the country table to a QLocale::Country, which is then joined to the language to
 * make a locale name. The language and region are read afresh on each call, so a result kept by a
 * caller goes stale when either changes. A language change therefore takes two steps in order:
 * TaveloTranslator::setCurrentLanguage, then installDefaultTranslator, which picks up the new
 * code.
 */
#include "gui/shell/TaveloLocale.h"

#include "common/Log.h"
#include "common/VELSystemUtil.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/support/VELPlatformHelpers.h"
#include "gui/support/VELQtStreams.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

const QStringList& supportedLanguages()
{
    // The engine offers the same languages: one list for both.
    static const QStringList languages = [] {
        // Runs once, at the first call; later calls share the finished list, so the returned
        // reference stays valid until exit.
        QStringList codes;
        for (const std::string& code : supportedLanguageCodes())
            codes << QString::fromStdString(code);
        return codes;
    }();
    return languages;
}

QStringList shippedLanguages()
{
    // Built anew on each call. The check is static and registers the resource itself, so this
    // works before any translator exists or has loaded a language.
    QStringList shipped;
    for (const QString& code : supportedLanguages())
        if (TaveloTranslator::hasStringResources(code))
            shipped << code;
    return shipped;
}

const QMap<QLocale::Country, QString>& countryCodes()
{
    // The codes must stay upper-case and distinct: countryForCountryCode compares against an
    // upper-cased input and returns the first match.
    static const QMap<QLocale::Country, QString> codes{
        {QLocale::Belgium, QStringLiteral("BE")},
        {QLocale::Brazil, QStringLiteral("BR")},
        {QLocale::Portugal, QStringLiteral("PT")},
        {QLocale::Denmark, QStringLiteral("DK")},
        {QLocale::Finland, QStringLiteral("FI")},
        {QLocale::France, QStringLiteral("FR")},
        {QLocale::Canada, QStringLiteral("CA")},
        {QLocale::Germany, QStringLiteral("DE")},
        {QLocale::Italy, QStringLiteral("IT")},
        {QLocale::Japan, QStringLiteral("JP")},
        {QLocale::Netherlands, QStringLiteral("NL")},
        {QLocale::Norway, QStringLiteral("NO")},
        {QLocale::Poland, QStringLiteral("PL")},
        {QLocale::RussianFederation, QStringLiteral("RU")},
        {QLocale::Spain, QStringLiteral("ES")},
        {QLocale::Sweden, QStringLiteral("SE")},
        {QLocale::UnitedKingdom, QStringLiteral("GB")},
        {QLocale::UnitedStates, QStringLiteral("US")},
        {QLocale::CzechRepublic, QStringLiteral("CZ")},
        {QLocale::SouthKorea, QStringLiteral("KR")},
        {QLocale::HongKong, QStringLiteral("HK")},
        {QLocale::China, QStringLiteral("CN")},
        {QLocale::Hungary, QStringLiteral("HU")},
    };
    return codes;
}

QString countryCodeForCountry(QLocale::Country country)
{
    return countryCodes().value(country);
}

QLocale::Country countryForCountryCode(const QString& code)
{
    // "fi" becomes "FI" and finds Finland; an empty or unlisted code matches no entry and falls
    // through to AnyCountry.
    const QString upper = code.toUpper();
    const auto& codes = countryCodes();
    for (auto it = codes.constBegin(); it != codes.constEnd(); ++it)
        if (it.value() == upper)
            return it.key();
    return QLocale::AnyCountry;
}

QLocale::Country getGeoLocationCountry()
{
    const QString code = getLocaleCountryCode();
    OM::Log(OM::LogDebug, "getGeoLocationCountry") << "Curr country str:" << code;
    return countryForCountryCode(code);
}

QLocale getLocaleForLanguageAndLocation(const QString& language, QLocale::Country country)
{
    QString name = language;
    // "pt_BR" with Germany stays "pt_BR", while "fr" with Canada becomes "fr_CA". AnyCountry has
    // no code in the table, so "fr" then stays "fr".
    if (!language.contains(QLatin1Char('_'))) {
        const QString code = countryCodeForCountry(country);
        if (!code.isEmpty())
            name = QStringLiteral("%1_%2").arg(language, code);
    }
    OM::Log(OM::LogDebug, "getLocaleForLanguageAndLocation") << "QLocale str:" << name;
    return QLocale(name);
}

QLocale getAppLocale()
{
    return getLocaleForLanguageAndLocation(TaveloTranslator::getCurrentLanguage(), getGeoLocationCountry());
}

QString getWebLocaleForCountry(QLocale::Country country)
{
    QString language = TaveloTranslator::getCurrentLanguage();
    if (language == QLatin1String("en")) {
        if (country == QLocale::UnitedKingdom)
            return QStringLiteral("en-GB");
        if (country == QLocale::UnitedStates)
            return QStringLiteral("en-US");
        // English in any other region ends here, AnyCountry included, so an unknown system region
        // also gives "global".
        return QStringLiteral("global");
    }
    // The country plays no part for these languages: "pt_BR" gives "pt-BR" wherever the user is.
    return language.replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString getWebLocale()
{
    return getWebLocaleForCountry(getGeoLocationCountry());
}

QString getNativeCountryName(const QString& code)
{
    const auto locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry);
    for (const QLocale& locale : locales) {
        // QLocale::name() is language and country without the script, so the last part is the
        // country code. The C locale's name has no underscore and stays "C", which no two-letter
        // code equals.
        if (locale.name().split(QLatin1Char('_')).last().compare(code, Qt::CaseInsensitive) != 0)
            continue;
        // Qt lists locales by language, so the first one for a country is
        // often English ("en_FI" before "fi_FI"). The name in the country's
        // own language comes from its most likely locale, when Qt has one.
        const QLocale own(QLocale::AnyLanguage, QLocale::AnyScript, locale.country());
        // Qt may substitute another country when it has no data for the one requested; the
        // comparison keeps that country's name from being returned.
        return own.country() == locale.country() ? own.nativeCountryName() : locale.nativeCountryName();
    }
    return QString();
}

QTranslator& qtQuickControlsTranslator()
{
    // Qt keeps only a pointer to an installed translator, so the object has to outlive each
    // installation; a function-local static does.
    static QTranslator translator(nullptr);
    return translator;
}

bool TaveloTranslator::installDefaultTranslator()
{
    const QLocale appLocale = getAppLocale();
    const QLocale system = QLocale::system();
    OM::Log(OM::LogDebug, "installDefaultTranslator")
        << "loc:" << appLocale.bcp47Name() << ", country:" << QLocale::countryToString(appLocale.country())
        << ", script:" << QLocale::scriptToString(appLocale.script());
    OM::Log(OM::LogDebug, "installDefaultTranslator")
        << "system loc:" << system.bcp47Name() << ", country:" << QLocale::countryToString(system.country())
        << ", script:" << QLocale::scriptToString(system.script());
    // Locales default-constructed from here on take this one, among them the one
    // getDateStringInAppLocaleFormat starts from. It stays set even when the translation below
    // fails to load.
    QLocale::setDefault(appLocale);

    // The previous language's translation goes first, also when the new
    // one cannot be loaded.
    QTranslator& controls = qtQuickControlsTranslator();
    QCoreApplication::removeTranslator(&controls);
    const QString fileName = QStringLiteral("qtquickcontrols_%1.qm").arg(getCurrentLanguage());
    const QString folder = QCoreApplication::applicationDirPath() + QDir::separator() +
                           QStringLiteral("../Resources/") + QStringLiteral("qt-translations");
    // On failure no controls translation is installed, because the previous one was removed above.
    if (!controls.load(fileName, folder))
        return false;
    // Qt asks the most recently installed translator first, so each call puts this one ahead of
    // those installed earlier.
    const bool installed = QCoreApplication::installTranslator(&controls);
    OM::Log(OM::LogInfo, "installDefaultTranslator") << "Loaded default translation from file:" << fileName
                                                    << ", success:" << (installed ? "true" : "false");
    return installed;
}
