/*
 * Holds the data of one location and settles its flag image at construction, falling back to the
 * nil flag when the resources have no matching file. Copies go through the assignment operator,
 * which carries over the data but not the QObject side, such as parent and connections. A later
 * setFlagImage() replaces the path and signals QML.
 */
#include "gui/shell/SiteInfo.h"

#include <QFile>

const char* const SiteInfo::kNilFlagImage = "/images/flags/flag_nil.png";

SiteInfo::SiteInfo(QObject* parent) : QObject(parent), m_flagImage(QString::fromLatin1(kNilFlagImage)) {}

SiteInfo::SiteInfo(const QString& id, const QString& flagId, const QString& localizedGroup,
                   const QString& displayNameShort, const QString& displayNameLong, float latitude, float longitude,
                   const QString& displayNameLine1, const QString& displayNameLine2, bool automatic, bool recent)
    : QObject(nullptr),
      m_id(id),
      m_flagId(flagId),
      m_localizedGroup(localizedGroup),
      m_displayNameShort(displayNameShort),
      m_displayNameLong(displayNameLong),
      m_displayNameLine1(displayNameLine1),
      m_displayNameLine2(displayNameLine2),
      m_latitude(latitude),
      m_longitude(longitude),
      m_automatic(automatic),
      m_recent(recent)
{
    // The backend sends country codes in either case; the flag files are
    // named in lower case.
    m_flagImage = QStringLiteral("/images/flags/flag_") + flagId.toLower() + QStringLiteral(".png");
    // The ":" prefix addresses Qt's resources and is used for this check alone; the stored path
    // goes without it. For "DE" the check is on ":/images/flags/flag_de.png" and the member holds
    // "/images/flags/flag_de.png".
    m_hasFlagImage = QFile::exists(QStringLiteral(":") + m_flagImage);
    if (!m_hasFlagImage)
        m_flagImage = QString::fromLatin1(kNilFlagImage);
}

SiteInfo::SiteInfo(const SiteInfo& other) : QObject(nullptr)
{
    *this = other;
}

// Assigns without emitting change signals, so bindings on an object already shown are not told of
// the new values.
SiteInfo& SiteInfo::operator=(const SiteInfo& other)
{
    if (this == &other)
        return *this;
    m_id = other.m_id;
    m_flagId = other.m_flagId;
    m_flagImage = other.m_flagImage;
    m_localizedGroup = other.m_localizedGroup;
    m_displayNameShort = other.m_displayNameShort;
    m_displayNameLong = other.m_displayNameLong;
    m_displayNameLine1 = other.m_displayNameLine1;
    m_displayNameLine2 = other.m_displayNameLine2;
    m_latitude = other.m_latitude;
    m_longitude = other.m_longitude;
    m_automatic = other.m_automatic;
    m_hasFlagImage = other.m_hasFlagImage;
    m_recent = other.m_recent;
    return *this;
}

void SiteInfo::setFlagImage(const QString& path)
{
    // Set before the comparison, so that a path equal to the current one still counts as a flag of
    // its own.
    m_hasFlagImage = true;
    if (path == m_flagImage)
        return;
    m_flagImage = path;
    emit flagImageChanged();
}
