// Tells whether the internet is reachable by resolving a host name: a name
// that resolves means a working resolver and, most likely, a network.
// One lookup at a time; destroying the check aborts a running lookup, and
// then no result is reported.
#pragma once

#include <QHostInfo>
#include <QObject>
#include <QString>

class VELNetworkAvailabilityCheck : public QObject {
    Q_OBJECT
public:
    VELNetworkAvailabilityCheck();
    ~VELNetworkAvailabilityCheck() override;

    // Starts a lookup of `host` unless one runs already. Always true.
    bool checkIfConnectedToInternetAsync(const QString& host);

signals:
    void internetAvailabilityCheckCompleted(bool internetAvailable);

public slots:
    void hostInfoQueryCompleted(const QHostInfo& host);

private:
    bool m_lookupOngoing = false;
    int m_lookupId = 0;
};
