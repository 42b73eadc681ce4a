#include "gui/shell/TaveloTranslator.h"

#include "common/Log.h"
#include "gui/shell/StringResourceScanner.h"
#include "gui/shell/TaveloLocale.h"
#include "gui/support/VELQtStreams.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <mutex>
#include <string>

// The resource's initializer lives in this static library; nothing would
// pull it into a program unless it is called by name (outside any namespace).
static void initLocalizationResource()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(localization); });
}

namespace {

const QString kFallbackLanguage = QStringLiteral("en");

// The current language, written on the GUI thread and read on any. Held as
// plain bytes: each reader gets a QString of its own, so no implicitly shared
// text (whose reference count Qt changes) crosses threads.
std::mutex g_languageMutex;
std::string g_currentLanguage = "en";

// The last long date format seen and the display format made from it.
std::mutex g_dateFormatMutex;
QString g_cachedLongFormat;
QString g_cachedDisplayFormat;

QString stringResourcePath(const QString& language)
{
    return QStringLiteral(":/localization/strings/strings.") + language + QStringLiteral(".xml");
}

QString pluralQuantityFor(int count)
{
    if (count == 0)
        return QStringLiteral("zero");
    if (count == 1)
        return QStringLiteral("one");
    return QStringLiteral("other");
}

QString notTranslated(const QString& what)
{
    return QStringLiteral("<Not translated: ") + what + QLatin1Char('>');
}

} // namespace

TaveloTranslator::TaveloTranslator(QObject* parent) : QTranslator(parent) {}

TaveloTranslator::~TaveloTranslator() = default;

void TaveloTranslator::loadTaveloTranslation(const QString& language)
{
    std::unique_lock<std::shared_mutex> lock(m_tablesMutex);
    loadLanguageLocked(language);
}

void TaveloTranslator::loadTaveloTranslation()
{
    loadTaveloTranslation(getCurrentLanguage());
}

void TaveloTranslator::ensureLoaded(const QString& language) const
{
    {
        std::shared_lock<std::shared_mutex> lock(m_tablesMutex);
        if (m_strings.contains(language) || m_unavailable.contains(language))
            return;
    }
    std::unique_lock<std::shared_mutex> lock(m_tablesMutex);
    // Another thread may have loaded it, or found it missing, between the
    // two locks.
    if (!m_strings.contains(language) && !m_unavailable.contains(language))
        loadLanguageLocked(language);
}

void TaveloTranslator::loadLanguageLocked(const QString& language) const
{
    initLocalizationResource();
    const QString path = stringResourcePath(language);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Look-ups in this language answer from English without coming back
        // here: every text of a window would otherwise try (and log) again.
        if (!m_unavailable.contains(language))
            OM::Log(OM::LogWarning, "loadTaveloTranslation") << "Cannot open localization file " + path;
        m_unavailable.insert(language);
        return;
    }
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromUtf8(bytes);

    StringResourceScanner::PluralTexts plurals = m_plurals.value(language);
    if (!StringResourceScanner::readPlurals(text, plurals))
        OM::Log(OM::LogError, "parsePlurals") << "Error with:" << language;
    if (!plurals.isEmpty())
        m_plurals.insert(language, plurals);

    // The language counts as loaded once it yielded a text; one that yields
    // none answers from English, as a missing file does.
    StringResourceScanner::Texts strings = m_strings.value(language);
    StringResourceScanner::readStrings(text, path, strings);
    if (!strings.isEmpty()) {
        m_strings.insert(language, strings);
        m_unavailable.remove(language);
    } else {
        m_unavailable.insert(language);
    }
}

bool TaveloTranslator::hasStringResources(const QString& language)
{
    initLocalizationResource();
    return QFile::exists(stringResourcePath(language));
}

bool TaveloTranslator::isEmpty() const
{
    std::shared_lock<std::shared_mutex> lock(m_tablesMutex);
    return m_strings.isEmpty();
}

QString TaveloTranslator::singular(const QString& key) const
{
    const QString current = getCurrentLanguage();
    QStringList languages{current};
    if (current != kFallbackLanguage)
        languages << kFallbackLanguage;
    for (const QString& language : languages) {
        ensureLoaded(language);
        std::shared_lock<std::shared_mutex> lock(m_tablesMutex);
        const auto texts = m_strings.constFind(language);
        if (texts == m_strings.constEnd())
            continue;
        const QString text = texts->value(key);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString TaveloTranslator::translate(const char* context, const char* sourceText, const char* disambiguation,
                                    int n) const
{
    (void)disambiguation;
    const QString key = QString::fromUtf8(sourceText);
    if (n != -1)
        return translatePlural(key, n);
    const QString text = singular(key);
    if (!text.isEmpty())
        return text;
    if (!context || !*context)
        return notTranslated(key);
    const QLatin1String contextText(context);
    // Qt's own contexts keep their source text.
    if (contextText.startsWith(QLatin1Char('Q')))
        return key;
    // The platform's menus: a null text lets the next translator answer.
    if (contextText.startsWith(QLatin1String("EditMenu")) ||
        QString(contextText).contains(QLatin1String("MAC_APPLICATION_MENU")))
        return QString();
    return notTranslated(key);
}

QString TaveloTranslator::pluralIn(const QString& language, const QString& key, const QString& quantity) const
{
    const auto languageTexts = m_plurals.constFind(language);
    if (languageTexts == m_plurals.constEnd())
        return QString();
    const auto forms = languageTexts->constFind(key);
    if (forms == languageTexts->constEnd())
        return QString();
    const QString text = forms->value(quantity);
    return text.isEmpty() ? forms->value(QStringLiteral("other")) : text;
}

QString TaveloTranslator::translatePlural(const QString& key, int count) const
{
    const QString current = getCurrentLanguage();
    ensureLoaded(current);
    // English plurals are there once English was loaded, by a singular
    // look-up or as the current language; they are not loaded for this.
    const QString quantity = pluralQuantityFor(count);
    QString text;
    {
        std::shared_lock<std::shared_mutex> lock(m_tablesMutex);
        text = pluralIn(current, key, quantity);
        if (text.isEmpty())
            text = pluralIn(kFallbackLanguage, key, quantity);
    }
    if (!text.isEmpty())
        return text;
    const QString keyAndCount = key + QLatin1Char(' ') + QString::number(count);
    OM::Log(OM::LogWarning, "translatePlural") << "Not localized plural:" << keyAndCount;
    return notTranslated(keyAndCount);
}

bool TaveloTranslator::setCurrentLanguage(const QString& language)
{
    if (!supportedLanguages().contains(language, Qt::CaseSensitive))
        return false;
    std::string code = language.toStdString();
    std::lock_guard<std::mutex> lock(g_languageMutex);
    g_currentLanguage.swap(code);
    return true;
}

QString TaveloTranslator::getCurrentLanguage()
{
    std::string code;
    {
        std::lock_guard<std::mutex> lock(g_languageMutex);
        code = g_currentLanguage;
    }
    return QString::fromStdString(code);
}

QString TaveloTranslator::getDateStringInAppLocaleFormat(const QDateTime& dateTime)
{
    QLocale locale;
    const QLocale system = QLocale::system();
    if (locale.country() == system.country() && locale.language() == system.language()) {
        OM::Log(OM::LogTrace, "getDateStringInAppLocaleFormat")
            << "Use system formatting, lang:" << QLocale::languageToString(system.language())
            << ", country:" << QLocale::countryToString(system.country());
        locale = system;
    }
    const QString longFormat = locale.dateFormat(QLocale::LongFormat);
    QString displayFormat;
    {
        std::lock_guard<std::mutex> lock(g_dateFormatMutex);
        if (longFormat != g_cachedLongFormat) {
            // The weekday name with the separators around it.
            static const QRegularExpression weekday(QStringLiteral("([^dMy']*)(dddd)([^dMy']*)"));
            g_cachedLongFormat = longFormat;
            g_cachedDisplayFormat = QString(longFormat).remove(weekday);
        }
        displayFormat = g_cachedDisplayFormat;
    }
    return locale.toString(dateTime.date(), displayFormat);
}
