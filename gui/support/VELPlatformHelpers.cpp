#include "gui/support/VELPlatformHelpers.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

namespace {

// The locale name that decides the user's language and region.
QString localeName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return QString::fromUtf8(value);
    }
    return QString();
}

bool isCountry(const QString& text)
{
    if (text.size() == 2)
        return text.at(0).isLetter() && text.at(1).isLetter() && text.at(0).unicode() < 128
            && text.at(1).unicode() < 128;
    if (text.size() == 3) // UN M.49 area codes, such as 419
        return text.at(0).isDigit() && text.at(1).isDigit() && text.at(2).isDigit();
    return false;
}

} // namespace

QString getLocaleCountryCode()
{
    // language[_territory][.codeset][@modifier]
    QString name = localeName();
    name = name.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    const int separator = name.indexOf(QLatin1Char('_'));
    if (separator < 0)
        return QString();
    const QString country = name.mid(separator + 1);
    return isCountry(country) ? country.toUpper() : QString();
}

void runMainRunLoopOnce(bool run)
{
    if (!run)
        return;
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}
