// The translator's reading of string-resource files, checked against Python's
// XML parser on the shipped English file and on fixture files of other
// languages, and its look-up rules: plurals, fallback to English, the texts
// for keys no file holds, malformed files, the language codes it accepts and
// the display date.
#include "gui/shell/StringResourceScanner.h"
#include "gui/shell/TaveloTranslator.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <string>

namespace {

std::string str(const QString& text) { return text.toStdString(); }

// The current language for one test; English again afterwards.
class LanguageScope {
public:
    // The language is a setting of the whole process, not of one translator, so a test must hold
    // this scope for as long as it looks texts up.
    explicit LanguageScope(const char* language) { EXPECT_TRUE(TaveloTranslator::setCurrentLanguage(language)); }
    ~LanguageScope() { TaveloTranslator::setCurrentLanguage(QStringLiteral("en")); }
    // A copy's destructor would switch back to English too early.
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

// A count of -1 is Qt's way of saying that no number was given, so this asks for a singular text.
// Plurals go through translate with a count of 0 or more, or through translatePlural.
QString tr(const TaveloTranslator& translator, const char* key, const char* context = "TaveloTranslator")
{
    return translator.translate(context, key, nullptr, -1);
}

// Text mode turns line ends into plain newlines, as an XML parser does, so both readings of the
// file can be compared. If the file does not open, the check fails and the empty text makes the
// key comparisons fail too.
QString readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << str(path);
    return QString::fromUtf8(file.readAll());
}

TEST(StringResourceText, UnescapesAndNumbersPlaceholders)
{
    // A numbered placeholder keeps its number, while bare ones are counted from left to right, so
    // "%s has %d" becomes "%1 has %2". Named entities are resolved once: "&amp;lt;" ends as
    // "&lt;". A numeric "&#38;" is different, as the ampersand it yields can begin another
    // reference, which is then resolved too. Of the references left alone, 55296 is a surrogate,
    // 1114112 is one past the last Unicode character, and "&#65" lacks its semicolon.
    const struct {
        const char* written;
        const char* becomes;
    } rows[] = {
        {"Connecting to %1$s&#8230;", "Connecting to %1\u2026"},
        {"%1$d of %2$s", "%1 of %2"},
        {"%s has %d sites", "%1 has %2 sites"},
        {"100%% of %s", "100% of %1"},
        {"first\\nsecond", "first\nsecond"},
        {"10&nbsp;GB", "10 GB"},
        {"&lt;b&gt; &amp; &copy;&reg;", "<b> & \u00a9\u00ae"},
        {"&amp;lt; stays one level", "&lt; stays one level"},
        {"\\'a\\' \\\"b\\\" \\&quot;c\\&quot; &quot;d&quot;", "'a' \"b\" \"c\" \"d\""},
        {"&#38;#8230; completed by the first", "\u2026 completed by the first"},
        {"&#128512;", "\U0001F600"},
        // References that name no character stay as written.
        {"&#abc; &#0; &#55296; &#1114112; &#65", "&#abc; &#0; &#55296; &#1114112; &#65"},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        EXPECT_EQ(str(StringResourceScanner::unescapeResourceText(QString::fromUtf8(row.written))), row.becomes);
    }
}

// Every text of the file, as the scanner reads it and as the translator
// answers it, equals what Python's XML parser reads.
TEST(TaveloTranslatorFiles, EveryKeyMatchesAnXmlParserReading)
{
    // The minimum counts keep the comparison from passing on two empty readings.
    const struct {
        const char* language;
        const char* file;
        int minimumStrings;
        int minimumPlurals;
    } rows[] = {
        {"en", OMVPN_SHIPPED_STRINGS_DIR "/strings.en.xml", 18, 0},
        {"de", OMVPN_FIXTURE_STRINGS_DIR "/strings.de.xml", 15, 3},
        {"pt_BR", OMVPN_FIXTURE_STRINGS_DIR "/strings.pt_BR.xml", 2, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        const auto python = testsupport::run({"/usr/bin/python3", OMVPN_RESOURCE_READER, row.file});
        // Output from a failed reader would parse as an empty object, so the test stops here with
        // the reader's error text.
        ASSERT_EQ(python.exitCode, 0) << python.err;
        const QJsonObject reading = QJsonDocument::fromJson(QByteArray::fromStdString(python.out)).object();
        const QJsonObject strings = reading.value("strings").toObject();
        const QJsonObject plurals = reading.value("plurals").toObject();
        ASSERT_GE(strings.size(), row.minimumStrings);
        ASSERT_GE(plurals.size(), row.minimumPlurals);

        // The scanner finds exactly the parser's keys and texts.
        const QString text = readFile(QString::fromUtf8(row.file));
        StringResourceScanner::Texts scanned;
        EXPECT_TRUE(StringResourceScanner::readStrings(text, row.file, scanned));
        StringResourceScanner::PluralTexts scannedPlurals;
        EXPECT_TRUE(StringResourceScanner::readPlurals(text, scannedPlurals));
        // The lists are compared in order, so the scanner's keys must come out sorted, as those of
        // QJsonObject do. A key that only one side found fails here.
        EXPECT_EQ(scanned.keys(), strings.keys());
        EXPECT_EQ(scannedPlurals.keys(), plurals.keys());

        // And the translator, reading its resource of that language, answers them.
        LanguageScope language(row.language);
        TaveloTranslator translator;
        for (auto it = strings.begin(); it != strings.end(); ++it) {
            SCOPED_TRACE(str(it.key()));
            const QString expected = it.value().toString();
            // A key without a text in the scan would give an empty string here, which differs from
            // any text the parser read.
            EXPECT_EQ(str(scanned.value(it.key())), str(expected));
            if (!expected.isEmpty()) { // an empty text falls back (tested below)
                EXPECT_EQ(str(tr(translator, it.key().toUtf8().constData())), str(expected));
            }
        }
        for (auto it = plurals.begin(); it != plurals.end(); ++it) {
            const QJsonObject forms = it.value().toObject();
            // This is the check that catches a form missing from the scan; the value comparison
            // below cannot, because it falls back to the expected text.
            EXPECT_EQ(scannedPlurals.value(it.key()).keys(), forms.keys());
            // One count for each form the translator chooses between; 5 stands for all the numbers
            // that take "other".
            const struct {
                const char* quantity;
                int count;
            } counts[] = {{"zero", 0}, {"one", 1}, {"other", 5}};
            for (const auto& count : counts) {
                SCOPED_TRACE(str(it.key()) + " " + count.quantity);
                // A form the file lacks is expected to come out as "other". German "servers" has
                // no "zero", so a count of 0 expects the same text as 5.
                const QString expected = forms.value(count.quantity).toString(forms.value("other").toString());
                EXPECT_EQ(str(scannedPlurals.value(it.key()).value(count.quantity, expected)), str(expected));
                // Asked through Qt's own translator interface, where a count of 0 or more selects
                // the plural texts.
                EXPECT_EQ(str(translator.translate("main", it.key().toUtf8().constData(), "", count.count)),
                          str(expected));
            }
        }
    }
}

TEST(TaveloTranslatorPlurals, CountPicksZeroOneOrOther)
{
    LanguageScope language("de");
    TaveloTranslator translator;
    // The texts keep their "%1", as choosing a form does not fill in the number. "only_other" has
    // no "one" form, so even a count of 1 takes "other".
    const struct {
        const char* key;
        int count;
        const char* text;
    } rows[] = {
        {"days_left", 0, "Keine Tage mehr"},
        {"days_left", 1, "Noch %1 Tag"},
        {"days_left", 5, "Noch %1 Tage"},
        {"days_left", -2, "Noch %1 Tage"}, // negative counts are "other"
        {"servers", 0, "%1 Server\u2026"},     // no "zero": "other"
        {"servers", 1, "%1 Server"},
        {"servers", 5, "%1 Server\u2026"},
        {"only_other", 1, "%1 Mal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + std::to_string(row.count));
        EXPECT_EQ(str(translator.translatePlural(row.key, row.count)), row.text);
    }
    // Filling in the number is left to the caller, in the usual Qt way.
    EXPECT_EQ(str(translator.translatePlural("days_left", 5).arg(5)), "Noch 5 Tage");

    testsupport::LogRecorder log;
    // With no text in German or English, the answer names both the key and the count. Unlike a
    // missing singular, this is logged as a warning.
    EXPECT_EQ(str(translator.translatePlural("no_such_plural", 3)), "<Not translated: no_such_plural 3>");
    EXPECT_EQ(log.count("Not localized plural:"), 1u) << log.text();
    EXPECT_TRUE(log.contains(OM::LogWarning, "Not localized plural:no_such_plural 3")) << log.textWithLevels();
}

TEST(TaveloTranslatorFallback, MissingOrEmptyTextsComeFromEnglish)
{
    {
        // The inner block ends the German scope before the Swedish one begins; nested scopes would
        // not restore each other's language, only English.
        LanguageScope language("de");
        TaveloTranslator translator;
        EXPECT_EQ(str(tr(translator, "cancel")), "Abbrechen");
        EXPECT_EQ(str(tr(translator, "ok")), "OK");                             // only in English
        EXPECT_EQ(str(tr(translator, "desktop_error_message_title")), "Tavelo error"); // empty in German
        // The expected text is German for "second version": of two entries with the same key, the
        // later one counts.
        EXPECT_EQ(str(tr(translator, "duplicate")), "zweite Fassung");
        // Line breaks and the indentation inside a text are kept as they are.
        EXPECT_EQ(str(tr(translator, "multi_line")), "Eins\n    Zwei\nDrei");
    }
    {
        // No file for Swedish: English answers; the missing file is looked
        // for and logged once, not at every look-up.
        LanguageScope language("sv");
        TaveloTranslator translator;
        // Recording starts before the first look-up, since that is when the missing file is
        // noticed.
        testsupport::LogRecorder log;
        EXPECT_EQ(str(tr(translator, "cancel")), "Cancel");
        EXPECT_EQ(str(tr(translator, "connecting")), "Connecting\u2026");
        // Plurals fall back to English just as single texts do.
        EXPECT_EQ(str(translator.translatePlural("tracking_protection_log_graph_site_info_subtitle", 2)), "%1 trackers");
        // Three look-ups have gone by, two singular and one plural, yet the message appears once.
        EXPECT_EQ(log.count("Cannot open localization file :/localization/strings/strings.sv.xml"), 1u) << log.text();
        EXPECT_TRUE(log.contains(OM::LogWarning, "Cannot open localization file")) << log.textWithLevels();
        // A load asked for by name reads again, and logs nothing new.
        translator.loadTaveloTranslation(QStringLiteral("sv"));
        EXPECT_EQ(log.count("Cannot open localization file"), 1u) << log.text();
    }
}

TEST(TaveloTranslatorFallback, KeysNoFileHoldsDependOnTheContext)
{
    TaveloTranslator translator;
    testsupport::LogRecorder log;
    // Qt's own contexts get the bare key back, which is also the source text there. The menu
    // contexts get a null string, and the last row shows that the menu name may stand anywhere in
    // the context. Everything else, including no context at all, gets the visible marker.
    const struct {
        const char* context;
        bool null;
        const char* text;
    } rows[] = {
        {nullptr, false, "<Not translated: no_such_key>"},
        {"", false, "<Not translated: no_such_key>"},
        {"TaveloTranslator", false, "<Not translated: no_such_key>"},
        {"PvpnGui", false, "<Not translated: no_such_key>"},
        {"QObject", false, "no_such_key"},
        {"QPlatformTheme", false, "no_such_key"},
        {"EditMenu", true, ""},
        {"EditMenuItem", true, ""},
        {"X_MAC_APPLICATION_MENU_Y", true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.context ? row.context : "(none)");
        const QString text = tr(translator, "no_such_key", row.context);
        // Checked apart from the text, because a null and an empty QString both turn into "". To
        // Qt only the null one means that this translator has no answer.
        EXPECT_EQ(text.isNull(), row.null);
        EXPECT_EQ(str(text), row.text);
    }
    // A key that does exist is answered even in a context that would otherwise hand the key back.
    EXPECT_EQ(str(tr(translator, "ok", "QObject")), "OK");
    EXPECT_EQ(log.count("no_such_key"), 0u) << log.text(); // a missing singular is not logged
}

TEST(TaveloTranslatorFallback, InstalledTranslatorAnswersQtLookups)
{
    int argc = 1;
    char name[] = "tavelo_translator_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LanguageScope language("de");
    TaveloTranslator translator;
    EXPECT_TRUE(translator.isEmpty());
    // Qt's installTranslator returns false for a translator that reports itself empty, so the
    // texts are loaded before it is installed.
    translator.loadTaveloTranslation();
    EXPECT_FALSE(translator.isEmpty());
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

    EXPECT_EQ(str(QCoreApplication::translate("QObject", "cancel")), "Abbrechen");
    // The German file has no such text, so the English one comes through the installed translator
    // as well.
    EXPECT_EQ(str(QCoreApplication::translate("QObject", "connecting")), "Connecting\u2026");
    // Qt replaces only "%n" by the count, so the "%1" is still there for the caller.
    EXPECT_EQ(str(QCoreApplication::translate("main", "days_left", "", 1)), "Noch %1 Tag");
    // A null answer hands the look-up on; with no other translator Qt keeps
    // the source text.
    EXPECT_EQ(str(QCoreApplication::translate("MAC_APPLICATION_MENU", "Hide %1")), "Hide %1");
    // The marker is not null, so Qt shows it instead of the source text.
    EXPECT_EQ(str(QCoreApplication::translate("PvpnGui", "missing")), "<Not translated: missing>");
    QCoreApplication::removeTranslator(&translator);
}

TEST(TaveloTranslatorFiles, MalformedFileKeepsTheEntriesBeforeTheFault)
{
    LanguageScope language("fi");
    // Made before the first look-up so that the faults found while the file is read are recorded.
    testsupport::LogRecorder log;
    TaveloTranslator translator;
    EXPECT_EQ(str(tr(translator, "cancel")), "Peruuta");
    EXPECT_EQ(str(tr(translator, "before_fault")), "ennen virhettä");
    EXPECT_EQ(str(tr(translator, "after_orphan")), "orvon jälkeen"); // a piece without a tag is skipped
    // The entry stands behind the fault and English has no such key either, so nothing is left but
    // the marker.
    EXPECT_EQ(str(tr(translator, "after_fault")), "<Not translated: after_fault>");
    // The fault among the single texts does not cost the file its plurals.
    EXPECT_EQ(str(translator.translatePlural("days_left", 1)), "%1 päivä");
    // The skipped piece is quoted in the message with its line break and indentation, so the
    // expected text spells them out.
    EXPECT_TRUE(log.contains(OM::LogWarning, "Line does not have opening <string: \n    just some text"))
        << log.textWithLevels();
    EXPECT_TRUE(log.contains(OM::LogWarning,
                             "Localization XML :/localization/strings/strings.fi.xml has parsing error in line "
                             "<string>no name in quotes"))
        << log.textWithLevels();
    // Besides the warnings about single places, one error names the language whose file had the
    // fault.
    EXPECT_TRUE(log.contains(OM::LogError, "Error with:fi")) << log.textWithLevels();
    // The file yielded texts, so it is not read again.
    const size_t faults = log.count("has parsing error");
    EXPECT_EQ(str(tr(translator, "cancel")), "Peruuta");
    EXPECT_EQ(log.count("has parsing error"), faults);
}

TEST(TaveloTranslatorLanguage, OnlySupportedCodesAsWritten)
{
    // Codes must match exactly: no change of case, no hyphen for the underscore and no trimming,
    // so "en " is refused although "en" is accepted.
    const struct {
        const char* code;
        bool accepted;
    } rows[] = {
        {"pt_BR", true}, {"zh_HK", true}, {"fr_CA", true}, {"en", true},   {"pt-BR", false},
        {"EN", false},   {"pt_br", false}, {"", false},     {"xx", false}, {"en ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Every row starts again from German, so a refused code must leave "de" behind and cannot
        // pass on the value of the row before.
        ASSERT_TRUE(TaveloTranslator::setCurrentLanguage("de"));
        EXPECT_EQ(TaveloTranslator::setCurrentLanguage(row.code), row.accepted);
        EXPECT_EQ(str(TaveloTranslator::getCurrentLanguage()), row.accepted ? row.code : "de");
    }
    TaveloTranslator::setCurrentLanguage("en");
}

TEST(TaveloTranslatorDate, DisplayDateDropsTheWeekday)
{
    // This date is a Tuesday, the weekday that the last check of each row looks for.
    const QDateTime when(QDate(2026, 12, 15), QTime(10, 30));
    // Only the weekday and its separator go; the order of the parts and the punctuation stay those
    // of the locale, such as the American comma and the German full stop after the day. British
    // English comes back at the end, after two other formats were in use.
    const struct {
        const char* locale;
        const char* text;
    } rows[] = {
        {"en_GB", "15 December 2026"},
        {"en_US", "December 15, 2026"},
        {"de_DE", "15. Dezember 2026"},
        {"en_GB", "15 December 2026"}, // the cached format follows the locale
    };
    const QLocale previous;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale);
        // The date text follows the default locale, which therefore has to change before the call.
        QLocale::setDefault(QLocale(row.locale));
        const QString text = TaveloTranslator::getDateStringInAppLocaleFormat(when);
        EXPECT_EQ(str(text), row.text);
        // Qt counts weekdays from Monday as 1, so 2 is Tuesday, here in the locale's own language
        // and in full.
        EXPECT_FALSE(text.contains(QLocale(row.locale).dayName(2, QLocale::LongFormat)));
    }
    // The default locale belongs to the whole process and would otherwise stay British for later
    // tests.
    QLocale::setDefault(previous);
}

} // namespace
