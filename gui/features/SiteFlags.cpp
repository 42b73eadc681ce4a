/*
 * Turns a flag id into a local file name and a download URL, both behind the same isPlainName
 * check, so an id refused by one is refused by the other.
 */
#include "gui/features/SiteFlags.h"

#include <QUrl>

namespace siteflags {

bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                           u == '.' || u == '-';
        if (!plain)
            return false;
    }
    return true;
}

QString flagFileName(const QString& flagId)
{
    if (!isPlainName(flagId))
        return QString();
    // Lower-casing makes "US" and "us" share flag_us.png, while the URL below keeps the id's own
    // case.
    return QStringLiteral("flag_") + flagId.toLower() + QStringLiteral(".png");
}

QString flagDownloadUrl(const QString& baseUrl, const QString& flagId)
{
    if (baseUrl.isEmpty() || !isPlainName(flagId))
        return QString();
    return baseUrl + QStringLiteral("/vel-data/0/flags/globe/0/128x128/") +
           QString::fromLatin1(QUrl::toPercentEncoding(flagId + QStringLiteral(".png")));
}

} // namespace siteflags
