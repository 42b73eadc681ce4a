// One VPN location as a QML object: the texts the location picker shows, its
// flag image and whether it stands for automatic selection or is an entry of
// the recently-used list (so one site id can appear twice in a list).
//
// Only the flag image changes after construction (flags downloaded from the
// backend), so it is the one property whose change is ever signalled.
#pragma once

#include <QObject>
#include <QString>

class SiteInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id NOTIFY idChanged)
    Q_PROPERTY(QString flagId READ flagId NOTIFY flagIdChanged)
    Q_PROPERTY(QString flagImage READ flagImage NOTIFY flagImageChanged)
    Q_PROPERTY(QString localizedGroup READ localizedGroup NOTIFY localizedGroupChanged)
    Q_PROPERTY(QString displayNameShort READ displayNameShort NOTIFY displayNameShortChanged)
    Q_PROPERTY(QString displayNameLong READ displayNameLong NOTIFY displayNameLongChanged)
    Q_PROPERTY(QString displayNameLine1 READ displayNameLine1 NOTIFY displayNameLine1Changed)
    Q_PROPERTY(QString displayNameLine2 READ displayNameLine2 NOTIFY displayNameLine2Changed)
    Q_PROPERTY(bool automatic READ automatic NOTIFY automaticChanged)
    Q_PROPERTY(bool recent READ recent NOTIFY recentChanged)
public:
    // The image of a location without a flag of its own.
    static const char* const kNilFlagImage;

    explicit SiteInfo(QObject* parent = nullptr);
    // The flag image is "/images/flags/flag_<flag id in lower case>.png" when
    // the resources hold it, else the nil flag (and hasFlagImage() is false).
    SiteInfo(const QString& id, const QString& flagId, const QString& localizedGroup, const QString& displayNameShort,
             const QString& displayNameLong, float latitude, float longitude, const QString& displayNameLine1,
             const QString& displayNameLine2, bool automatic, bool recent);
    // Copies have no parent.
    SiteInfo(const SiteInfo& other);
    SiteInfo& operator=(const SiteInfo& other);

    QString id() const { return m_id; }
    QString flagId() const { return m_flagId; }
    QString flagImage() const { return m_flagImage; }
    QString localizedGroup() const { return m_localizedGroup; }
    QString displayNameShort() const { return m_displayNameShort; }
    QString displayNameLong() const { return m_displayNameLong; }
    QString displayNameLine1() const { return m_displayNameLine1; }
    QString displayNameLine2() const { return m_displayNameLine2; }
    float latitude() const { return m_latitude; }
    float longitude() const { return m_longitude; }
    bool automatic() const { return m_automatic; }
    bool hasFlagImage() const { return m_hasFlagImage; }
    bool recent() const { return m_recent; }

    // A flag image from elsewhere (downloaded): counts as a flag of its own.
    void setFlagImage(const QString& path);

signals:
    void idChanged();
    void flagIdChanged();
    void flagImageChanged();
    void localizedGroupChanged();
    void displayNameShortChanged();
    void displayNameLongChanged();
    void displayNameLine1Changed();
    void displayNameLine2Changed();
    void automaticChanged();
    void recentChanged();

private:
    QString m_id;
    QString m_flagId;
    QString m_flagImage;
    QString m_localizedGroup;
    QString m_displayNameShort;
    QString m_displayNameLong;
    QString m_displayNameLine1;
    QString m_displayNameLine2;
    float m_latitude = 0;
    float m_longitude = 0;
    bool m_automatic = false;
    bool m_hasFlagImage = false;
    bool m_recent = false;
};
