/*
 * Runs one asynchronous host lookup at a time and reports its outcome as a signal; the ongoing
 * flag, set at the start and cleared on completion, guards both a second start and the abort on
 * destruction.
 */
#include "gui/support/VELNetworkAvailabilityCheck.h"

#include "common/Log.h"
#include "gui/support/VELQtStreams.h"

VELNetworkAvailabilityCheck::VELNetworkAvailabilityCheck() : QObject(nullptr) {}

VELNetworkAvailabilityCheck::~VELNetworkAvailabilityCheck()
{
    if (!m_lookupOngoing)
        return;
    OM::Log(OM::LogDebug, "~VELNetworkAvailabilityCheck") << "Abort lookup";
    // The id belongs to a running lookup only while the flag is set, hence the early return above.
    QHostInfo::abortHostLookup(m_lookupId);
    m_lookupOngoing = false;
    OM::Log(OM::LogDebug, "~VELNetworkAvailabilityCheck") << "Aborted lookup";
}

bool VELNetworkAvailabilityCheck::checkIfConnectedToInternetAsync(const QString& host)
{
    if (m_lookupOngoing) {
        OM::Log(OM::LogDebug, "checkIfConnectedToInternetAsync") << "Lookup already ongoing";
        return true;
    }
    OM::Log(OM::LogDebug, "checkIfConnectedToInternetAsync") << "check Internet connectivity with:" << host;
    m_lookupOngoing = true;
    m_lookupId = QHostInfo::lookupHost(host, this, SLOT(hostInfoQueryCompleted(QHostInfo)));
    OM::Log(OM::LogDebug, "checkIfConnectedToInternetAsync") << "started checking with id:" << m_lookupId;
    return true;
}

void VELNetworkAvailabilityCheck::hostInfoQueryCompleted(const QHostInfo& host)
{
    OM::Log(OM::LogDebug, "hostInfoQueryCompleted") << "result:" << static_cast<int>(host.error());
    // Cleared before the signal, so a directly connected slot can start the next lookup.
    m_lookupOngoing = false;
    emit internetAvailabilityCheckCompleted(host.error() == QHostInfo::NoError);
}
