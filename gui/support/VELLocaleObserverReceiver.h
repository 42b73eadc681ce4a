// The receiver of locale1's PropertiesChanged signal (private to
// VELLocaleObserver; a header of its own only for the meta-object code).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class VELLocaleObserverReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated);
};
