// Names from the backend (icon and flag names) that become one segment of a
// download URL's path and a cache file's name. Only plain names pass, so a
// name can neither climb out of its folder nor change what the URL asks for.
#pragma once

#include <QString>
#include <QUrl>

namespace resourcename {

// Letters, digits, "_", "." and "-", and neither "." nor "..".
inline bool isSafe(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                           || u == '.' || u == '-';
        if (!plain)
            return false;
    }
    return true;
}

// The name percent-encoded as one path segment.
inline QString pathSegment(const QString& name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace resourcename
