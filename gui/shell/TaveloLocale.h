// The GUI's fixed language and country data, and what it makes of the
// current language and the user's system region: the application QLocale,
// the language tag of the web pages the GUI opens, and country names in
// their own language. Plain functions over constant tables; the Qt Quick
// Controls translation is installed by TaveloTranslator::installDefaultTranslator.
#pragma once

#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>

class QTranslator;

// The 20 language codes the GUI and the engine know, in the settings view's
// order. Each names a string-resource file and a Qt Quick Controls
// translation.
const QStringList& supportedLanguages();

// The supported languages whose string resources the application carries,
// in the same order: the ones the GUI offers, and the ones the system's
// language may switch it to. English is always carried.
QStringList shippedLanguages();

// The countries whose regional formats the GUI uses, with their ISO 3166
// two-letter codes.
const QMap<QLocale::Country, QString>& countryCodes();

// The table's code, or "" for a country outside it.
QString countryCodeForCountry(QLocale::Country country);
// The table's country for `code` in any case, or QLocale::AnyCountry.
QLocale::Country countryForCountryCode(const QString& code);

// The user's system region, when the table knows it; else AnyCountry.
QLocale::Country getGeoLocationCountry();

// A code with a region of its own ("pt_BR") is used as it is; otherwise the
// language in the given country ("de_US": German texts, US formats), or the
// bare language for a country outside the table.
QLocale getLocaleForLanguageAndLocation(const QString& language, QLocale::Country country);

// The current language in the user's region.
QLocale getAppLocale();

// The language tag of the privacy and terms pages: for English "en-GB",
// "en-US" or "global" by region, for other languages the code with a hyphen
// ("fr-CA", "de").
QString getWebLocaleForCountry(QLocale::Country country);
QString getWebLocale();

// The country's name in its own language, from the first locale Qt knows
// for that two-letter code; "" when none has it.
QString getNativeCountryName(const QString& code);

// The process-wide Qt Quick Controls translator; only
// TaveloTranslator::installDefaultTranslator installs or removes it.
QTranslator& qtQuickControlsTranslator();
